// Reading the invoice form rules table (RulesTable.java, generated from
// bindings/invoice_rules.json).
package org.kavro.skp;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

final class Rules {
    private Rules() {}

    static Map<String, Object> table(Map<String, Object> m) {
        return m;
    }

    static Map<String, Object> M(Object... kv) {
        Map<String, Object> m = new LinkedHashMap<>();
        for (int i = 0; i + 1 < kv.length; i += 2) m.put((String) kv[i], kv[i + 1]);
        return m;
    }

    static List<Object> L(Object... items) {
        return new ArrayList<>(Arrays.asList(items));
    }

    /** The value at a dotted path ("length_rule.base_chars"), or null. */
    @SuppressWarnings("unchecked")
    static Object get(String path) {
        Object v = RulesTable.TABLE;
        for (String part : path.split("\\.")) {
            if (!(v instanceof Map)) return null;
            v = ((Map<String, Object>) v).get(part);
        }
        return v;
    }

    static int integer(String path) {
        Object v = get(path);
        if (v == null) throw new IllegalStateException("invoice rules: " + path);
        return ((Long) v).intValue();
    }

    @SuppressWarnings("unchecked")
    static List<Object> list(String path) {
        Object v = get(path);
        return v == null ? new ArrayList<>() : (List<Object>) v;
    }

    @SuppressWarnings("unchecked")
    static Map<String, Object> map(String path) {
        return (Map<String, Object>) get(path);
    }

    static String str(Map<String, Object> m, String key) {
        Object v = m.get(key);
        return v instanceof String ? (String) v : null;
    }

    static int integer(Map<String, Object> m, String key) {
        Object v = m.get(key);
        return v instanceof Long ? ((Long) v).intValue() : 0;
    }

    static boolean flag(Map<String, Object> m, String key) {
        return Boolean.TRUE.equals(m.get(key));
    }

    static int at(List<Object> l, int i) {
        return ((Long) l.get(i)).intValue();
    }
}
