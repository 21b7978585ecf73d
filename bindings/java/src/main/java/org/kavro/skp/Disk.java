package org.kavro.skp;

import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/** One tax disk, opened by generation (1 or 2); close() or try-with-resources. */
public final class Disk implements AutoCloseable {
    public final Library library;
    public final int generation;
    public final String openAnswer, number;
    private final int diskType;
    private Template template;
    private int invoiceType;
    private boolean open;

    public Disk(int generation, Library library) {
        if (generation != 1 && generation != 2) throw new IllegalArgumentException("a disk's generation is 1 or 2");
        this.library = library != null ? library : Library.load();
        this.generation = generation;
        this.diskType = generation - 1;
        this.openAnswer = this.library.check("TC_OpenDisk", diskType);
        this.number = openAnswer.length() >= 12 ? openAnswer.substring(0, 12) : openAnswer;
        this.open = true;
    }

    public static Disk open(int generation) { return new Disk(generation, null); }

    public static Disk open(int generation, Library library) { return new Disk(generation, library); }

    @Override public void close() {
        if (!open) return;
        open = false;
        int rc = (Integer) library.call("TC_CloseDisk", diskType)[0];
        if (rc != 0) throw library.error("TC_CloseDisk", rc);
    }

    private void gen1(String what) {
        if (generation != 1) throw new IllegalStateException(what + " needs the generation-1 disk");
    }

    public Template template() { return template; }

    /** Checks the PIN (TC_CheckPIN). The binding's copy is wiped after the
     *  call; a byte[] PIN stays the caller's to wipe. A wrong PIN throws
     *  KavroSkpException with triesLeft(). */
    public void checkPin(byte[] pin) {
        library.check("TC_CheckPIN", diskType, pin);
    }

    public void checkPin(char[] pin) {
        byte[] b = new byte[pin.length];
        for (int i = 0; i < pin.length; i++) {
            if (pin[i] > 0xFF) throw new IllegalArgumentException("a PIN character beyond one byte");
            b[i] = (byte) pin[i];
        }
        try {
            checkPin(b);
        } finally {
            Arrays.fill(b, (byte) 0);
        }
    }

    public void checkPin(String pin) { checkPin(pin.toCharArray()); }

    public String status() { return library.check("TC_GetCurStatus", diskType); }

    /** Selects the invoice type and returns its template. */
    public Template selectInvoiceType(int type) {
        gen1("an invoice type");
        int lo = Rules.at(Rules.list("type"), 0), hi = Rules.at(Rules.list("type"), 1);
        if (type < lo || type > hi) throw new IllegalArgumentException("invoice types run from " + lo + " to " + hi);
        library.check("TC_SelectInvoType", type);
        template = new Template(library.check("TC_QueryCurInvoTemp"));
        invoiceType = type;
        return template;
    }

    /** Issues one invoice from a map of fields that follows the template. */
    public IssuedInvoice issue(Map<String, String> fields) {
        gen1("issuing");
        if (template == null) throw new IllegalStateException("select an invoice type first");
        Map<String, String> f = new HashMap<>(fields);
        String t = f.remove("type");
        if (t != null && !t.equals(Integer.toString(invoiceType)))
            throw new IllegalArgumentException("the invoice is of type " + t + ", the selected type is " + invoiceType);
        String m = f.remove("mode");
        int mode = m == null ? 0 : Integer.parseInt(m);
        int lo = Rules.at(Rules.list("mode"), 0), hi = Rules.at(Rules.list("mode"), 1);
        if (mode < lo || mode > hi) throw new IllegalArgumentException("an issue mode runs from " + lo + " to " + hi);
        Map<String, String> normalized = new HashMap<>();
        String text = Form.buildInvoiceText(template, f, normalized, null);
        String result = library.check("TC_MakeoutInvo", mode, 0, text);
        IssuedInvoice issued = Form.splitIssueResult(template, result, normalized);
        issued.fields.put("field.00", issued.code);
        issued.fields.put("field.01", issued.number);
        return issued;
    }

    /** The stored records of one invoice by code and number, decoded. */
    public List<Map<String, String>> readInvoice(String code, String number) {
        gen1("reading invoices");
        Template t = template;
        if (t == null) throw new IllegalStateException("select the invoice type first: its template decodes the records");
        if (!(code + number).matches("[0-9]*") || code.length() != t.codeDigits || number.isEmpty() || number.length() > t.numberDigits)
            throw new IllegalArgumentException("an invoice code has " + t.codeDigits + " digits and a number 1 to " + t.numberDigits + " for this type");
        StringBuilder key = new StringBuilder(code);
        for (int i = number.length(); i < t.numberDigits; i++) key.append('0');
        key.append(number).append("0000");
        return Form.splitRecords(t, library.check("TC_ReadInvoDetail", 0, 0, key.toString()));
    }

    /** Verifies an issued invoice's long code through the security proxy
     *  (Skp.setProxy first); returns the content the proxy decoded. */
    public String verifyLongCode(IssuedInvoice issued, String authorityCode, String userName) {
        String tax = issued.fields.getOrDefault("taxpayer3", "").replaceAll(" +$", "");
        return Skp.verifyLongCode(issued.longCode, number, issued.time.substring(0, 8), tax, authorityCode, template.hex, userName, "00", 1,
                                  library);
    }
}
