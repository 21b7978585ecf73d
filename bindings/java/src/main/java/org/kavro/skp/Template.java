package org.kavro.skp;

import java.util.ArrayList;
import java.util.Collections;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;

/** An invoice type's template, from TC_QueryCurInvoTemp's hexadecimal text. */
public final class Template {
    public final String hex;
    public final int declaredItems, kind, longFlags, shortFlags;
    public final List<Item> items;
    public final int codeRecordBytes, numberRecordBytes, codeDigits, numberDigits;
    public final int shortRecordBytes, shortTextUnits, longRecordBytes, longBlock;

    public Template(String hex) {
        this.hex = hex;
        if (hex.length() % 2 != 0 || !Form.isHex(hex)) throw new IllegalArgumentException("the template is not hexadecimal text");
        int[] b = new int[hex.length() / 2];
        for (int i = 0; i < b.length; i++) b[i] = Integer.parseInt(hex.substring(2 * i, 2 * i + 2), 16);
        int head = Rules.integer("template.head_bytes"), size = Rules.integer("template.item_bytes");
        if (b.length < head || b[0] != Rules.integer("template.marker"))
            throw new IllegalArgumentException("the disk's answer is not an invoice template (its first byte is not C0)");
        declaredItems = ((b[1] << 8) | b[2]) / size;
        kind = b[3];
        longFlags = b[4];
        shortFlags = b[5];
        int count = Math.min(declaredItems, (b.length - head) / size);
        List<Item> list = new ArrayList<>();
        Map<Integer, Item> seen = new HashMap<>();
        Set<Integer> special = new HashSet<>();
        for (String n : new String[] {"code", "number", "short_code", "long_code"}) special.add(Rules.integer("item." + n));
        for (int k = 0; k < count; k++) {
            int p = head + size * k;
            Item it = new Item(k, b[p], b[p + 1], b[p + 2], b[p + 3]);
            list.add(it);
            if (special.contains(it.type) && !seen.containsKey(it.type)) seen.put(it.type, it);
        }
        Set<String> keys = new HashSet<>();
        for (Item it : list)
            if (it.isField() && !keys.add(it.key()))
                throw new IllegalArgumentException("the template lists item type " + it.key().substring(6) + " twice");
        items = Collections.unmodifiableList(list);
        Item c = seen.get(Rules.integer("item.code")), n = seen.get(Rules.integer("item.number"));
        Item s = seen.get(Rules.integer("item.short_code")), l = seen.get(Rules.integer("item.long_code"));
        codeRecordBytes = c == null ? 0 : c.recordBytes;
        numberRecordBytes = n == null ? 0 : n.recordBytes;
        codeDigits = c == null ? 0 : 2 * c.textUnits;
        numberDigits = n == null ? 0 : 2 * n.textUnits;
        shortRecordBytes = s == null ? 0 : s.recordBytes;
        shortTextUnits = s == null ? 0 : s.textUnits;
        longRecordBytes = l == null ? 0 : l.recordBytes;
        longBlock = l == null ? 0 : l.textUnits;
    }

    public List<Item> fields() {
        List<Item> f = new ArrayList<>();
        for (Item it : items) if (it.isField()) f.add(it);
        return f;
    }

    public int codeParamsOffset() {
        Object v = Rules.get("code_params.offset_by_kind." + kind);
        return v == null ? 0 : ((Long) v).intValue();
    }

    public int shortCodeChars() { return shortRecordBytes != 0 ? 2 * shortTextUnits : 0; }

    public int longCodeChars() {
        if (longRecordBytes == 0 || longBlock == 0) return 0;
        int n = (2 * longRecordBytes) / longBlock + 1;
        return n * (longBlock + Rules.integer("long_code_check_chars"));
    }
}
