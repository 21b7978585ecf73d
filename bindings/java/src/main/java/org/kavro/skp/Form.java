package org.kavro.skp;

import java.math.BigInteger;
import java.time.LocalDate;
import java.time.format.DateTimeFormatter;
import java.time.format.DateTimeParseException;
import java.time.format.ResolverStyle;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Set;
import java.util.TreeMap;

/** The invoice form: named fields to the fixed-column invoice text of
 *  TC_MakeoutInvo, and back from the records of TC_ReadInvoDetail. Every
 *  width, alphabet, default and length comes from the rules table
 *  (RulesTable, generated from bindings/invoice_rules.json, the table the
 *  Python and C# bindings read too). */
public final class Form {
    private Form() {}

    static boolean isHex(String s) {
        for (char c : s.toCharArray())
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
        return true;
    }

    private static boolean isDigits(String s) {
        for (char c : s.toCharArray()) if (c < '0' || c > '9') return false;
        return true;
    }

    private static String repeat(char c, int n) {
        StringBuilder b = new StringBuilder();
        for (int i = 0; i < n; i++) b.append(c);
        return b.toString();
    }

    private static String value(Map<String, String> f, String key) {
        if (!f.containsKey(key)) return null;
        String v = f.get(key);
        return v == null ? "" : v;
    }

    private static String hexField(Map<String, String> f, String key, int width, String dflt) {
        String v = value(f, key);
        String s = v == null ? dflt : v;
        if (!isHex(s)) throw new InvoiceFormException(key, "'" + s + "' is not hexadecimal (" + width + " digits 0-9 A-F)");
        if (s.length() > width)
            throw new InvoiceFormException(key, "'" + s + "' has " + s.length() + " characters, the field holds " + width + " hexadecimal digits");
        return repeat('0', width - s.length()) + s.toUpperCase(Locale.ROOT);
    }

    public static boolean isCalendarDate(String d) {
        if (d.length() != 8 || !isDigits(d)) return false;
        try {
            LocalDate.parse(d, DateTimeFormatter.ofPattern("uuuuMMdd").withResolverStyle(ResolverStyle.STRICT));
            return true;
        } catch (DateTimeParseException e) {
            return false;
        }
    }

    private static int number(Map<String, String> f, String key, List<Object> range) {
        int lo = Rules.at(range, 0), hi = Rules.at(range, 1), dflt = Rules.at(range, 2);
        String v = value(f, key);
        if (v == null) return dflt;
        if (v.isEmpty() || v.length() > 3 || !isDigits(v) || Integer.parseInt(v) < lo || Integer.parseInt(v) > hi)
            throw new InvoiceFormException(key, "'" + v + "' is not a number from " + lo + " to " + hi);
        return Integer.parseInt(v);
    }

    private static String taxpayer(Map<String, String> f, String key, int width) {
        String v = value(f, key);
        String s = v == null ? repeat('0', width) : v.toUpperCase(Locale.ROOT);
        int end = s.length();
        while (end > 0 && s.charAt(end - 1) == ' ') end--;
        s = s.substring(0, end);
        if (s.isEmpty()) s = repeat('0', width);
        for (char c : s.toCharArray())
            if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')))
                throw new InvoiceFormException(key, "'" + s + "' is not a taxpayer number (up to " + width + " digits and letters A-Z)");
        if (s.length() > width)
            throw new InvoiceFormException(key, "'" + s + "' has " + s.length() + " characters, a taxpayer number at most " + width);
        return s + repeat(' ', width - s.length());
    }

    private static String what(Item it) {
        return "item " + it.index + " (" + it.key() + "): " + it.textWidth() + " " + it.kindName() + " characters in " + it.recordBytes + " record bytes";
    }

    private static String templateField(Map<String, String> f, Item it) {
        int width = it.textWidth();
        Map<String, Object> rule = it.rule();
        String key = it.key();
        if (!it.converted() || (rule != null && Rules.flag(rule, "hex"))) return hexField(f, key, width, "");
        if (rule == null)
            throw new InvoiceFormException(key, String.format("conversion kind %02X of ", it.kind()) + what(it) + " is not one the library converts");
        String s = value(f, key);
        if (s == null) s = "";
        List<Integer> digits = new ArrayList<>();
        if (Rules.flag(rule, "printable")) {
            if (Rules.flag(rule, "no_leading_space") && s.startsWith(" "))
                throw new InvoiceFormException(key, "'" + s + "' starts with a space, which the record does not keep");
            for (char c : s.toCharArray()) {
                if (c < 0x20 || c > 0x7E) throw new InvoiceFormException(key, "'" + s + "' holds a character that is not printable ASCII");
                digits.add(c - 0x20);
            }
        } else {
            if (Rules.flag(rule, "upper")) s = s.toUpperCase(Locale.ROOT);
            String alphabet = Rules.str(rule, "alphabet");
            for (char c : s.toCharArray()) {
                int d = alphabet.indexOf(c);
                if (d < 0) throw new InvoiceFormException(key, "'" + s + "' does not fit " + what(it));
                digits.add(d);
            }
        }
        if (s.length() > width) throw new InvoiceFormException(key, "'" + s + "' has " + s.length() + " characters; " + what(it));
        BigInteger v = BigInteger.ZERO, base = BigInteger.valueOf(Rules.integer(rule, "base"));
        for (int d : digits) v = v.multiply(base).add(BigInteger.valueOf(d));
        if (v.compareTo(BigInteger.valueOf(256).pow(it.recordBytes)) >= 0) throw new InvoiceFormException(key, "'" + s + "' is too large for " + what(it));
        char zero = Rules.str(rule, "zero").charAt(0);
        if ("right".equals(Rules.str(rule, "pad"))) return s + repeat(zero, width - s.length());
        return repeat(zero, width - s.length()) + s;
    }

    /** The invoice text for TC_MakeoutInvo from a map of named fields;
     *  {@code normalized} receives each field as the read-back shows it.
     *  Throws InvoiceFormException naming the field. today: YYYYMMDD, or null. */
    @SuppressWarnings("unchecked")
    public static String buildInvoiceText(Template t, Map<String, String> fields, Map<String, String> normalized, String today) {
        Set<String> known = new HashSet<>();
        for (Object o : Rules.list("other_keys")) known.add((String) o);
        for (Object o : Rules.list("fixed_fields")) known.add(Rules.str((Map<String, Object>) o, "key"));
        known.remove("closing_length");
        for (Item it : t.fields()) known.add(it.key());
        for (String key : fields.keySet())
            if (!known.contains(key)) throw new InvoiceFormException(key, "not a field of this invoice template");
        if (t.declaredItems > Rules.integer("template.max_items"))
            throw new InvoiceFormException("type", "the template has more than " + Rules.integer("template.max_items") + " items; the library refuses it");
        if (t.codeRecordBytes + t.numberRecordBytes > Rules.integer("template.max_code_and_number_bytes"))
            throw new InvoiceFormException("type", "the template's invoice code and number exceed " + Rules.integer("template.max_code_and_number_bytes") + " bytes");
        String closing = value(fields, "closing");
        if (closing == null) closing = "";
        for (char c : closing.toCharArray())
            if (c < 0x20 || c > 0x7E) throw new InvoiceFormException("closing", "holds a character that is not printable ASCII");
        if (closing.length() > Rules.integer("closing_max")) throw new InvoiceFormException("closing", "longer than " + Rules.integer("closing_max") + " characters");
        StringBuilder text = new StringBuilder();
        Map<String, String> norm = new TreeMap<>();
        for (Object o : Rules.list("fixed_fields")) {
            Map<String, Object> ff = (Map<String, Object>) o;
            String key = Rules.str(ff, "key"), form = Rules.str(ff, "form");
            int width = Rules.integer(ff, "width");
            String part;
            if (form.equals("hex")) {
                String dflt = "today".equals(Rules.str(ff, "default"))
                        ? (today != null ? today : LocalDate.now().format(DateTimeFormatter.BASIC_ISO_DATE)) : "";
                part = hexField(fields, key, width, dflt);
                if (Rules.flag(ff, "calendar") && !isCalendarDate(part))
                    throw new InvoiceFormException(key, "'" + part + "' is not a calendar date (YYYYMMDD)");
            } else if (form.equals("digits")) {
                String s = value(fields, key);
                if (s == null) s = "";
                if (s.length() > width || !isDigits(s))
                    throw new InvoiceFormException(key, "'" + s + "' is not an invoice code (up to " + width + " decimal digits)");
                part = repeat('0', width - s.length()) + s;
            } else if (form.equals("taxpayer")) {
                part = taxpayer(fields, key, width);
            } else {
                text.append(String.format("%0" + width + "X", closing.length()));
                continue;
            }
            text.append(part);
            norm.put(key, part);
        }
        int recordBytes = Rules.integer("length_rule.record_base_bytes");
        boolean detailDone = false, detailGiven = false;
        int detailAt = 0;
        for (Item it : t.items) {
            if (it.isField()) {
                String part = templateField(fields, it);
                text.append(part);
                norm.put(it.key(), part);
                recordBytes += it.recordBytes;
            } else if (it.type == Rules.integer("item.code_params") && !detailDone) {
                detailDone = true;
                String lead = hexField(fields, "detail_lead", t.codeParamsOffset(), "");
                norm.put("detail_lead", lead);
                text.append(lead);
                int variant = number(fields, "code_variant", Rules.list("code_params.variant"));
                int version = number(fields, "code_version", Rules.list("code_params.version"));
                text.append(String.format("%02X0000%02X", variant, version));
                norm.put("code_variant", Integer.toString(variant));
                norm.put("code_version", Integer.toString(version));
                String d = value(fields, "detail");
                String detail = d == null ? "" : d.toUpperCase(Locale.ROOT);
                if (!isHex(detail) || detail.length() % 2 != 0)
                    throw new InvoiceFormException("detail", "'" + detail + "' is not whole bytes of hexadecimal text");
                detailAt = text.length();
                detailGiven = d != null;
                text.append(detail);
                norm.put("detail", detail);
                recordBytes += lead.length() / 2 + 4 + detail.length() / 2;
            }
        }
        if (!detailDone)
            for (String k : new String[] {"detail_lead", "code_variant", "code_version", "detail"})
                if (fields.containsKey(k)) throw new InvoiceFormException(k, "this template has no code-parameters item (FD) to hold it");
        for (char c : closing.toCharArray()) text.append(String.format("%02X", (int) c));
        norm.put("closing", closing);
        int units = 0;
        for (Item it : t.fields()) units += it.textUnits;
        int least = Rules.integer("length_rule.base_chars") + Rules.integer("length_rule.chars_per_unit") * units;
        int block = Rules.integer("length_rule.block");
        Set<Integer> refused = new HashSet<>();
        for (Object o : Rules.list("length_rule.refused_remainders")) refused.add(((Long) o).intValue());
        // A detail left out is as many zero bytes as the length rule needs
        // (and two more where the record would end 64 or 65 past a multiple of 512).
        if (detailDone && !detailGiven) {
            int pad = text.length() < least ? (least - text.length() + 1) / 2 : 0;
            if (refused.contains((recordBytes + closing.length() + pad) % block)) pad += Rules.integer("length_rule.pad_more");
            String zeros = repeat('0', 2 * pad);
            text.insert(detailAt, zeros);
            norm.put("detail", norm.get("detail") + zeros);
            recordBytes += pad;
        }
        String where = detailDone ? "detail" : "closing";
        if (text.length() < least)
            throw new InvoiceFormException(where, "the invoice text is " + text.length() + " characters, the library asks for " + least
                    + " with this template: give " + (least - text.length() + 1) / 2 + " more bytes of " + (detailDone ? "detail" : "closing text"));
        recordBytes += closing.length();
        if (refused.contains(recordBytes % block))
            throw new InvoiceFormException(where, "the record would be " + recordBytes
                    + " bytes, 64 or 65 past a multiple of 512, which the disk cannot take: add two bytes");
        normalized.putAll(norm);
        return text.toString();
    }

    public static IssuedInvoice splitIssueResult(Template t, String r, Map<String, String> fields) {
        int s = t.shortCodeChars(), l = t.longCodeChars(), c = t.codeDigits, n = t.numberDigits, tm = Rules.integer("issue_time_chars");
        if (r.length() != s + l + c + n + tm)
            throw new IllegalArgumentException("the result has " + r.length() + " characters, the template asks for " + (s + l + c + n + tm));
        return new IssuedInvoice(r.substring(s + l, s + l + c), r.substring(s + l + c, s + l + c + n), r.substring(0, s),
                                 r.substring(s, s + l), r.substring(s + l + c + n), new TreeMap<>(fields));
    }

    private static int itemChars(Template t, Item it) {
        if (it.isField()) return it.textWidth();
        if (it.type == Rules.integer("item.short_code")) return t.shortCodeChars();
        if (it.type == Rules.integer("item.long_code")) return t.longCodeChars();
        return 0;
    }

    private static String hexNumber(String s) {
        return isHex(s) ? Integer.toString(Integer.parseInt(s, 16)) : s;
    }

    /** TC_ReadInvoDetail's records, one map of fields each. */
    @SuppressWarnings("unchecked")
    public static List<Map<String, String>> splitRecords(Template t, String text) {
        List<Map<String, String>> list = new ArrayList<>();
        List<Object> layout = new ArrayList<>(Rules.list("record_head"));
        layout.addAll(Rules.list("fixed_fields"));
        int p = 0;
        while (p < text.length()) {
            Map<String, String> rec = new HashMap<>();
            int n = list.size() + 1, start = p, afterLength = 0;
            if (text.length() - p < Rules.integer("record_fixed_chars")) throw new IllegalArgumentException("record " + n + " is shorter than the fixed part");
            for (Object o : layout) {
                Map<String, Object> f = (Map<String, Object>) o;
                int w = Rules.integer(f, "width");
                rec.put(Rules.str(f, "key"), text.substring(p, p + w));
                p += w;
                if ("length".equals(Rules.str(f, "key"))) afterLength = p;
            }
            if (!isHex(rec.get("length")) || !isHex(rec.get("status"))) throw new IllegalArgumentException("record " + n + " has no hexadecimal length");
            long half = Long.parseLong(rec.get("length"), 16);
            int state = Integer.parseInt(rec.get("status"), 16) & 0x7F;
            int closing = isHex(rec.get("closing_length")) ? Integer.parseInt(rec.get("closing_length"), 16) : 0;
            List<Item> walked = new ArrayList<>();
            int odd = closing;
            for (Item it : t.items) {
                if (state == 2 && it.type > 1) break;
                walked.add(it);
                odd += itemChars(t, it);
            }
            long endL = afterLength + 2 * half + (odd % 2);
            if (endL > text.length() || endL < p) throw new IllegalArgumentException("record " + n + " claims more characters than the answer holds");
            int end = (int) endL;
            for (int k = 0; k < walked.size(); k++) {
                Item it = walked.get(k);
                if (it.isField()) {
                    rec.put(it.key(), text.substring(p, p + it.textWidth()));
                    p += it.textWidth();
                } else if (it.type == Rules.integer("item.code_params")) {
                    int after = closing;
                    for (Item x : walked.subList(k + 1, walked.size())) after += itemChars(t, x);
                    if (end < p + after) throw new IllegalArgumentException("record " + n + " does not match the template");
                    int region = end - p - after, lead = Math.min(region, t.codeParamsOffset());
                    rec.put("detail_lead", text.substring(p, p + lead));
                    p += lead;
                    if (region - lead >= 8) {
                        String pr = text.substring(p, p + 8);
                        p += 8;
                        rec.put("code_variant", hexNumber(pr.substring(0, 2)));
                        rec.put("code_reserved", pr.substring(2, 6));
                        rec.put("code_version", hexNumber(pr.substring(6, 8)));
                        rec.put("detail", text.substring(p, p + region - lead - 8));
                        p += region - lead - 8;
                    } else {
                        rec.put("detail", text.substring(p, p + region - lead));
                        p += region - lead;
                    }
                } else if (it.type == Rules.integer("item.short_code")) {
                    rec.put("short_code", text.substring(p, Math.min(text.length(), p + t.shortCodeChars())));
                    p += t.shortCodeChars();
                } else if (it.type == Rules.integer("item.long_code")) {
                    rec.put("long_code", text.substring(p, Math.min(text.length(), p + t.longCodeChars())));
                    p += t.longCodeChars();
                }
            }
            if (end < p || end - p != closing)
                throw new IllegalArgumentException("record " + n + " does not match the template (" + (end - start) + " characters)");
            rec.put("closing", text.substring(p, p + closing));
            p += closing;
            list.add(rec);
        }
        return list;
    }
}
