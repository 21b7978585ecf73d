package org.kavro.skp;

import java.util.Map;

/** What TC_MakeoutInvo answered, split, with the fields as issued. */
public final class IssuedInvoice {
    public final String code, number, shortCode, longCode, time;
    public final Map<String, String> fields;

    IssuedInvoice(String code, String number, String shortCode, String longCode, String time, Map<String, String> fields) {
        this.code = code;
        this.number = number;
        this.shortCode = shortCode;
        this.longCode = longCode;
        this.time = time;
        this.fields = fields;
    }

    @Override public String toString() { return "IssuedInvoice(code=" + code + ", number=" + number + ")"; }
}
