package org.kavro.skp;

/** What results and TC_GetLastErr texts mean, from the description. */
public final class Meanings {
    private Meanings() {}

    public static String result(String export, int result) {
        String m = NativeApi.Description.EXTRA_RESULTS.get(export + " " + result);
        if (m == null) m = NativeApi.Description.RESULTS.get(result);
        return m != null ? m : "result " + result;
    }

    public static String lastStatus(String text) {
        if (text.equals("00")) return "success";
        try {
            if (text.length() == 6 && text.startsWith("09")) {
                long v = Long.parseLong(text.substring(2), 16);
                String m = NativeApi.Description.STATUS_MEANINGS.get(v);
                if (m == null && (v & 0xFFF0) == 0x63C0) m = "wrong PIN, " + (v & 15) + " tries left";
                return String.format("status %04x", v) + (m != null ? ": " + m : "");
            }
            if (text.length() == 8) {
                String m = NativeApi.Description.PROXY_MEANINGS.get(Long.parseLong(text, 16));
                return "code " + text + (m != null ? ": " + m : "");
            }
        } catch (NumberFormatException e) {
            // not a number: shown as it is
        }
        return "code " + text;
    }
}
