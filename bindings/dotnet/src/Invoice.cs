// The invoice template as objects, and the invoice form: named fields to the
// fixed-column invoice text of TC_MakeoutInvo and back from the records of
// TC_ReadInvoDetail. Every width, alphabet, default and length comes from the
// rules table (Rules.g.cs, generated from bindings/invoice_rules.json, the
// table the Python and Java bindings read too).
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Linq;
using System.Numerics;
using System.Text;

namespace Kavro.Skp
{
    public sealed class Item
    {
        public readonly int Index, Type, TextUnits, RecordBytes, ConvFlags;

        internal Item(int index, int type, int textUnits, int recordBytes, int convFlags)
        {
            Index = index; Type = type; TextUnits = textUnits; RecordBytes = recordBytes; ConvFlags = convFlags;
        }

        public bool Converted { get { return (ConvFlags & Rules.Int("item.converted_flag")) != 0; } }
        public int Kind { get { return ConvFlags & Rules.Int("item.kind_mask"); } }
        public bool IsField { get { return Type < Rules.Int("item.first_non_field"); } }
        public bool InLongCode { get { return (ConvFlags & Rules.Int("item.in_long_flag")) != 0; } }
        public bool InShortCode { get { return (ConvFlags & Rules.Int("item.in_short_flag")) != 0; } }

        internal Dictionary<string, object> Rule
        {
            get { return Rules.Map("kinds." + (Converted ? Kind : 64)); }
        }

        public string KindName
        {
            get
            {
                if (!IsField) return "-";
                var r = Rule;
                return r != null ? Rules.Str(r, "name") : "unknown kind " + Kind.ToString("X2");
            }
        }

        public int TextWidth
        {
            get
            {
                if (!IsField) return 0;
                var r = Rule;
                if (r == null || Rules.Flag(r, "hex")) return 2 * RecordBytes;
                return Rules.Str(r, "units") == "single" ? TextUnits : 2 * TextUnits;
            }
        }

        // The field's key in an invoice's map: field.02 for item type 0x02.
        public string Key { get { return "field." + Type.ToString("X2"); } }

        public override string ToString() { return Key + " (" + TextWidth + " " + KindName + " characters)"; }
    }

    public sealed class Template
    {
        public readonly string Hex;
        public readonly int DeclaredItems, Kind, LongFlags, ShortFlags;
        public readonly IList<Item> Items;
        public readonly int CodeRecordBytes, NumberRecordBytes, CodeDigits, NumberDigits;
        public readonly int ShortRecordBytes, ShortTextUnits, LongRecordBytes, LongBlock;

        // From TC_QueryCurInvoTemp's hexadecimal text.
        public Template(string hex)
        {
            Hex = hex;
            if (hex.Length % 2 != 0 || !Form.IsHex(hex)) throw new FormatException("the template is not hexadecimal text");
            var b = new byte[hex.Length / 2];
            for (int i = 0; i < b.Length; i++) b[i] = byte.Parse(hex.Substring(2 * i, 2), NumberStyles.HexNumber);
            int head = Rules.Int("template.head_bytes"), size = Rules.Int("template.item_bytes");
            if (b.Length < head || b[0] != Rules.Int("template.marker"))
                throw new FormatException("the disk's answer is not an invoice template (its first byte is not C0)");
            DeclaredItems = ((b[1] << 8) | b[2]) / size;
            Kind = b[3]; LongFlags = b[4]; ShortFlags = b[5];
            int count = Math.Min(DeclaredItems, (b.Length - head) / size);
            var items = new List<Item>();
            var seen = new Dictionary<int, Item>();
            for (int k = 0; k < count; k++)
            {
                int p = head + size * k;
                var it = new Item(k, b[p], b[p + 1], b[p + 2], b[p + 3]);
                items.Add(it);
                if ((it.Type == Rules.Int("item.code") || it.Type == Rules.Int("item.number") ||
                     it.Type == Rules.Int("item.short_code") || it.Type == Rules.Int("item.long_code")) && !seen.ContainsKey(it.Type))
                    seen[it.Type] = it;
            }
            var keys = new HashSet<string>();
            foreach (var it in items)
                if (it.IsField && !keys.Add(it.Key)) throw new FormatException("the template lists item type " + it.Key.Substring(6) + " twice");
            Items = items.AsReadOnly();
            Func<string, int> rec = n => { Item it; return seen.TryGetValue(Rules.Int("item." + n), out it) ? it.RecordBytes : 0; };
            Func<string, int> txt = n => { Item it; return seen.TryGetValue(Rules.Int("item." + n), out it) ? it.TextUnits : 0; };
            CodeRecordBytes = rec("code"); NumberRecordBytes = rec("number");
            CodeDigits = 2 * txt("code"); NumberDigits = 2 * txt("number");
            ShortRecordBytes = rec("short_code"); ShortTextUnits = txt("short_code");
            LongRecordBytes = rec("long_code"); LongBlock = txt("long_code");
        }

        public IList<Item> Fields { get { return Items.Where(i => i.IsField).ToList(); } }

        public int CodeParamsOffset
        {
            get { object v = Rules.Get("code_params.offset_by_kind." + Kind); return v == null ? 0 : (int)(long)v; }
        }

        public int ShortCodeChars { get { return ShortRecordBytes != 0 ? 2 * ShortTextUnits : 0; } }

        public int LongCodeChars
        {
            get
            {
                if (LongRecordBytes == 0 || LongBlock == 0) return 0;
                int n = (2 * LongRecordBytes) / LongBlock + 1;
                return n * (LongBlock + Rules.Int("long_code_check_chars"));
            }
        }
    }

    // What TC_MakeoutInvo answered, split, with the fields as issued.
    public sealed class IssuedInvoice
    {
        public string Code, Number, ShortCode, LongCode, Time;
        public IDictionary<string, string> Fields;
    }

    public static class Form
    {
        internal static bool IsHex(string s)
        {
            foreach (char c in s)
                if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
            return true;
        }

        static bool IsDigits(string s)
        {
            foreach (char c in s) if (c < '0' || c > '9') return false;
            return true;
        }

        static string Value(IDictionary<string, string> f, string key)
        {
            string v;
            return f.TryGetValue(key, out v) ? v ?? "" : null;
        }

        static string HexField(IDictionary<string, string> f, string key, int width, string dflt)
        {
            string s = Value(f, key) ?? dflt;
            if (!IsHex(s)) throw new InvoiceFormException(key, "'" + s + "' is not hexadecimal (" + width + " digits 0-9 A-F)");
            if (s.Length > width)
                throw new InvoiceFormException(key, "'" + s + "' has " + s.Length + " characters, the field holds " + width + " hexadecimal digits");
            return new string('0', width - s.Length) + s.ToUpperInvariant();
        }

        public static bool IsCalendarDate(string d)
        {
            DateTime unused;
            return d.Length == 8 && IsDigits(d) &&
                   DateTime.TryParseExact(d, "yyyyMMdd", CultureInfo.InvariantCulture, DateTimeStyles.None, out unused);
        }

        static int Number(IDictionary<string, string> f, string key, object[] range)
        {
            int lo = (int)(long)range[0], hi = (int)(long)range[1], dflt = (int)(long)range[2];
            string v = Value(f, key);
            if (v == null) return dflt;
            if (v.Length == 0 || v.Length > 3 || !IsDigits(v) || int.Parse(v) < lo || int.Parse(v) > hi)
                throw new InvoiceFormException(key, "'" + v + "' is not a number from " + lo + " to " + hi);
            return int.Parse(v);
        }

        static string Taxpayer(IDictionary<string, string> f, string key, int width)
        {
            string v = Value(f, key);
            string s = v == null ? new string('0', width) : v.ToUpperInvariant();
            s = s.TrimEnd(' ');
            if (s.Length == 0) s = new string('0', width);
            foreach (char c in s)
                if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')))
                    throw new InvoiceFormException(key, "'" + s + "' is not a taxpayer number (up to " + width + " digits and letters A-Z)");
            if (s.Length > width)
                throw new InvoiceFormException(key, "'" + s + "' has " + s.Length + " characters, a taxpayer number at most " + width);
            return s + new string(' ', width - s.Length);
        }

        static string What(Item it)
        {
            return "item " + it.Index + " (" + it.Key + "): " + it.TextWidth + " " + it.KindName + " characters in " + it.RecordBytes + " record bytes";
        }

        static string TemplateField(IDictionary<string, string> f, Item it)
        {
            int width = it.TextWidth;
            var rule = it.Rule;
            string key = it.Key;
            if (!it.Converted || (rule != null && Rules.Flag(rule, "hex"))) return HexField(f, key, width, "");
            if (rule == null)
                throw new InvoiceFormException(key, "conversion kind " + it.Kind.ToString("X2") + " of " + What(it) + " is not one the library converts");
            string s = Value(f, key) ?? "";
            var digits = new List<int>();
            if (Rules.Flag(rule, "printable"))
            {
                if (Rules.Flag(rule, "no_leading_space") && s.StartsWith(" "))
                    throw new InvoiceFormException(key, "'" + s + "' starts with a space, which the record does not keep");
                foreach (char c in s)
                {
                    if (c < 0x20 || c > 0x7E) throw new InvoiceFormException(key, "'" + s + "' holds a character that is not printable ASCII");
                    digits.Add(c - 0x20);
                }
            }
            else
            {
                if (Rules.Flag(rule, "upper")) s = s.ToUpperInvariant();
                string alphabet = Rules.Str(rule, "alphabet");
                foreach (char c in s)
                {
                    int d = alphabet.IndexOf(c);
                    if (d < 0) throw new InvoiceFormException(key, "'" + s + "' does not fit " + What(it));
                    digits.Add(d);
                }
            }
            if (s.Length > width) throw new InvoiceFormException(key, "'" + s + "' has " + s.Length + " characters; " + What(it));
            BigInteger value = 0;
            foreach (int d in digits) value = value * Rules.Int(rule, "base") + d;
            if (value >= BigInteger.Pow(256, it.RecordBytes)) throw new InvoiceFormException(key, "'" + s + "' is too large for " + What(it));
            string zero = Rules.Str(rule, "zero");
            if (Rules.Str(rule, "pad") == "right") return s + new string(zero[0], width - s.Length);
            return new string(zero[0], width - s.Length) + s;
        }

        // The invoice text for TC_MakeoutInvo from a map of named fields;
        // `normalized` receives each field as the read-back shows it. Throws
        // InvoiceFormException naming the field.
        public static string BuildInvoiceText(Template t, IDictionary<string, string> fields, out IDictionary<string, string> normalized,
                                              string today = null)
        {
            var known = new HashSet<string>(Rules.List("other_keys").Cast<string>());
            foreach (Dictionary<string, object> ff in Rules.List("fixed_fields")) known.Add(Rules.Str(ff, "key"));
            known.Remove("closing_length");
            foreach (var it in t.Fields) known.Add(it.Key);
            foreach (string key in fields.Keys)
                if (!known.Contains(key)) throw new InvoiceFormException(key, "not a field of this invoice template");
            if (t.DeclaredItems > Rules.Int("template.max_items"))
                throw new InvoiceFormException("type", "the template has more than " + Rules.Int("template.max_items") + " items; the library refuses it");
            if (t.CodeRecordBytes + t.NumberRecordBytes > Rules.Int("template.max_code_and_number_bytes"))
                throw new InvoiceFormException("type", "the template's invoice code and number exceed " + Rules.Int("template.max_code_and_number_bytes") + " bytes");
            string closing = Value(fields, "closing") ?? "";
            foreach (char c in closing)
                if (c < 0x20 || c > 0x7E) throw new InvoiceFormException("closing", "holds a character that is not printable ASCII");
            if (closing.Length > Rules.Int("closing_max")) throw new InvoiceFormException("closing", "longer than " + Rules.Int("closing_max") + " characters");
            var text = new StringBuilder();
            var norm = new SortedDictionary<string, string>(StringComparer.Ordinal);
            foreach (Dictionary<string, object> ff in Rules.List("fixed_fields"))
            {
                string key = Rules.Str(ff, "key"), form = Rules.Str(ff, "form");
                int width = Rules.Int(ff, "width");
                string part;
                if (form == "hex")
                {
                    string dflt = Rules.Str(ff, "default") == "today" ? (today ?? DateTime.Now.ToString("yyyyMMdd", CultureInfo.InvariantCulture)) : "";
                    part = HexField(fields, key, width, dflt);
                    if (Rules.Flag(ff, "calendar") && !IsCalendarDate(part))
                        throw new InvoiceFormException(key, "'" + part + "' is not a calendar date (YYYYMMDD)");
                }
                else if (form == "digits")
                {
                    string s = Value(fields, key) ?? "";
                    if (s.Length > width || !IsDigits(s))
                        throw new InvoiceFormException(key, "'" + s + "' is not an invoice code (up to " + width + " decimal digits)");
                    part = new string('0', width - s.Length) + s;
                }
                else if (form == "taxpayer") part = Taxpayer(fields, key, width);
                else
                {
                    text.Append(closing.Length.ToString("X" + width));
                    continue;
                }
                text.Append(part);
                norm[key] = part;
            }
            int recordBytes = Rules.Int("length_rule.record_base_bytes");
            bool detailDone = false, detailGiven = false;
            int detailAt = 0;
            foreach (var it in t.Items)
            {
                if (it.IsField)
                {
                    string part = TemplateField(fields, it);
                    text.Append(part);
                    norm[it.Key] = part;
                    recordBytes += it.RecordBytes;
                }
                else if (it.Type == Rules.Int("item.code_params") && !detailDone)
                {
                    detailDone = true;
                    string lead = HexField(fields, "detail_lead", t.CodeParamsOffset, "");
                    norm["detail_lead"] = lead;
                    text.Append(lead);
                    int variant = Number(fields, "code_variant", Rules.List("code_params.variant"));
                    int version = Number(fields, "code_version", Rules.List("code_params.version"));
                    text.Append(variant.ToString("X2")).Append("0000").Append(version.ToString("X2"));
                    norm["code_variant"] = variant.ToString(CultureInfo.InvariantCulture);
                    norm["code_version"] = version.ToString(CultureInfo.InvariantCulture);
                    string d = Value(fields, "detail");
                    string detail = (d ?? "").ToUpperInvariant();
                    if (!IsHex(detail) || detail.Length % 2 != 0)
                        throw new InvoiceFormException("detail", "'" + detail + "' is not whole bytes of hexadecimal text");
                    detailAt = text.Length;
                    detailGiven = d != null;
                    text.Append(detail);
                    norm["detail"] = detail;
                    recordBytes += lead.Length / 2 + 4 + detail.Length / 2;
                }
            }
            if (!detailDone)
                foreach (string k in new[] { "detail_lead", "code_variant", "code_version", "detail" })
                    if (fields.ContainsKey(k)) throw new InvoiceFormException(k, "this template has no code-parameters item (FD) to hold it");
            foreach (char c in closing) text.Append(((int)c).ToString("X2"));
            norm["closing"] = closing;
            int units = t.Fields.Sum(i => i.TextUnits);
            int least = Rules.Int("length_rule.base_chars") + Rules.Int("length_rule.chars_per_unit") * units;
            int block = Rules.Int("length_rule.block");
            var refused = Rules.List("length_rule.refused_remainders").Select(o => (int)(long)o).ToList();
            // A detail left out is as many zero bytes as the length rule needs
            // (and two more where the record would end 64 or 65 past a multiple of 512).
            if (detailDone && !detailGiven)
            {
                int pad = text.Length < least ? (least - text.Length + 1) / 2 : 0;
                if (refused.Contains((recordBytes + closing.Length + pad) % block)) pad += Rules.Int("length_rule.pad_more");
                string zeros = new string('0', 2 * pad);
                text.Insert(detailAt, zeros);
                norm["detail"] += zeros;
                recordBytes += pad;
            }
            string where = detailDone ? "detail" : "closing";
            if (text.Length < least)
                throw new InvoiceFormException(where, "the invoice text is " + text.Length + " characters, the library asks for " + least +
                                               " with this template: give " + (least - text.Length + 1) / 2 + " more bytes of " +
                                               (detailDone ? "detail" : "closing text"));
            recordBytes += closing.Length;
            if (refused.Contains(recordBytes % block))
                throw new InvoiceFormException(where, "the record would be " + recordBytes +
                                               " bytes, 64 or 65 past a multiple of 512, which the disk cannot take: add two bytes");
            normalized = norm;
            return text.ToString();
        }

        public static IssuedInvoice SplitIssueResult(Template t, string r, IDictionary<string, string> fields)
        {
            int s = t.ShortCodeChars, l = t.LongCodeChars, c = t.CodeDigits, n = t.NumberDigits, tm = Rules.Int("issue_time_chars");
            if (r.Length != s + l + c + n + tm)
                throw new FormatException("the result has " + r.Length + " characters, the template asks for " + (s + l + c + n + tm));
            return new IssuedInvoice
            {
                ShortCode = r.Substring(0, s), LongCode = r.Substring(s, l), Code = r.Substring(s + l, c),
                Number = r.Substring(s + l + c, n), Time = r.Substring(s + l + c + n),
                Fields = new SortedDictionary<string, string>(fields ?? new Dictionary<string, string>(), StringComparer.Ordinal),
            };
        }

        static int ItemChars(Template t, Item it)
        {
            if (it.IsField) return it.TextWidth;
            if (it.Type == Rules.Int("item.short_code")) return t.ShortCodeChars;
            if (it.Type == Rules.Int("item.long_code")) return t.LongCodeChars;
            return 0;
        }

        static string Sub(string s, int at, int n)
        {
            if (at >= s.Length) return "";
            return s.Substring(at, Math.Min(n, s.Length - at));
        }

        // TC_ReadInvoDetail's records, one map of fields each.
        public static IList<IDictionary<string, string>> SplitRecords(Template t, string text)
        {
            var list = new List<IDictionary<string, string>>();
            int p = 0;
            var layout = Rules.List("record_head").Concat(Rules.List("fixed_fields")).Cast<Dictionary<string, object>>().ToList();
            while (p < text.Length)
            {
                var rec = new Dictionary<string, string>();
                int n = list.Count + 1, start = p, afterLength = 0;
                if (text.Length - p < Rules.Int("record_fixed_chars")) throw new FormatException("record " + n + " is shorter than the fixed part");
                foreach (var f in layout)
                {
                    int w = Rules.Int(f, "width");
                    rec[Rules.Str(f, "key")] = text.Substring(p, w);
                    p += w;
                    if (Rules.Str(f, "key") == "length") afterLength = p;
                }
                if (!IsHex(rec["length"]) || !IsHex(rec["status"])) throw new FormatException("record " + n + " has no hexadecimal length");
                int half = int.Parse(rec["length"], NumberStyles.HexNumber);
                int state = int.Parse(rec["status"], NumberStyles.HexNumber) & 0x7F;
                int closing = IsHex(rec["closing_length"]) ? int.Parse(rec["closing_length"], NumberStyles.HexNumber) : 0;
                var walked = new List<Item>();
                int odd = closing;
                foreach (var it in t.Items)
                {
                    if (state == 2 && it.Type > 1) break;
                    walked.Add(it);
                    odd += ItemChars(t, it);
                }
                long endL = (long)afterLength + 2L * half + (odd % 2);
                if (endL > text.Length || endL < p) throw new FormatException("record " + n + " claims more characters than the answer holds");
                int end = (int)endL;
                for (int k = 0; k < walked.Count; k++)
                {
                    var it = walked[k];
                    if (it.IsField) { rec[it.Key] = text.Substring(p, it.TextWidth); p += it.TextWidth; }
                    else if (it.Type == Rules.Int("item.code_params"))
                    {
                        int after = closing + walked.Skip(k + 1).Sum(x => ItemChars(t, x));
                        if (end < p + after) throw new FormatException("record " + n + " does not match the template");
                        int region = end - p - after, lead = Math.Min(region, t.CodeParamsOffset);
                        rec["detail_lead"] = text.Substring(p, lead);
                        p += lead;
                        if (region - lead >= 8)
                        {
                            string pr = text.Substring(p, 8);
                            p += 8;
                            rec["code_variant"] = IsHex(pr.Substring(0, 2)) ? int.Parse(pr.Substring(0, 2), NumberStyles.HexNumber).ToString(CultureInfo.InvariantCulture) : pr.Substring(0, 2);
                            rec["code_reserved"] = pr.Substring(2, 4);
                            rec["code_version"] = IsHex(pr.Substring(6, 2)) ? int.Parse(pr.Substring(6, 2), NumberStyles.HexNumber).ToString(CultureInfo.InvariantCulture) : pr.Substring(6, 2);
                            rec["detail"] = text.Substring(p, region - lead - 8);
                            p += region - lead - 8;
                        }
                        else { rec["detail"] = text.Substring(p, region - lead); p += region - lead; }
                    }
                    else if (it.Type == Rules.Int("item.short_code")) { rec["short_code"] = Sub(text, p, t.ShortCodeChars); p += t.ShortCodeChars; }
                    else if (it.Type == Rules.Int("item.long_code")) { rec["long_code"] = Sub(text, p, t.LongCodeChars); p += t.LongCodeChars; }
                }
                if (end < p || end - p != closing)
                    throw new FormatException("record " + n + " does not match the template (" + (end - start) + " characters)");
                rec["closing"] = text.Substring(p, closing);
                p += closing;
                list.Add(rec);
            }
            return list;
        }
    }
}
