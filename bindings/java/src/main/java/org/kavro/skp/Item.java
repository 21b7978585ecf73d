package org.kavro.skp;

import java.util.Map;

/** One item of an invoice template: type, text units, record bytes, conversion flags. */
public final class Item {
    public final int index, type, textUnits, recordBytes, convFlags;

    Item(int index, int type, int textUnits, int recordBytes, int convFlags) {
        this.index = index;
        this.type = type;
        this.textUnits = textUnits;
        this.recordBytes = recordBytes;
        this.convFlags = convFlags;
    }

    public boolean converted() { return (convFlags & Rules.integer("item.converted_flag")) != 0; }
    public int kind() { return convFlags & Rules.integer("item.kind_mask"); }
    public boolean isField() { return type < Rules.integer("item.first_non_field"); }
    public boolean inLongCode() { return (convFlags & Rules.integer("item.in_long_flag")) != 0; }
    public boolean inShortCode() { return (convFlags & Rules.integer("item.in_short_flag")) != 0; }

    Map<String, Object> rule() { return Rules.map("kinds." + (converted() ? kind() : 64)); }

    public String kindName() {
        if (!isField()) return "-";
        Map<String, Object> r = rule();
        return r != null ? Rules.str(r, "name") : String.format("unknown kind %02X", kind());
    }

    /** Characters of the field in the invoice text and the record. */
    public int textWidth() {
        if (!isField()) return 0;
        Map<String, Object> r = rule();
        if (r == null || Rules.flag(r, "hex")) return 2 * recordBytes;
        return "single".equals(Rules.str(r, "units")) ? textUnits : 2 * textUnits;
    }

    /** The field's key in an invoice's map: field.02 for item type 0x02. */
    public String key() { return String.format("field.%02X", type); }

    @Override public String toString() { return key() + " (" + textWidth() + " " + kindName() + " characters)"; }
}
