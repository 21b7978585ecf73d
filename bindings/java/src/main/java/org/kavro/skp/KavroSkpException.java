package org.kavro.skp;

/** An export answered a failure: the export, what it returned, TC_GetLastErr's
 *  text right after it (null where the result leaves the status of an earlier
 *  call) and what that status says. */
public class KavroSkpException extends RuntimeException {
    private static final long serialVersionUID = 1L;
    public final String export;
    public final int result;
    public final String lastStatus;
    public final String statusMeaning;

    public KavroSkpException(String export, int result, String lastStatus) {
        super(compose(export, result, lastStatus));
        this.export = export;
        this.result = result;
        this.lastStatus = lastStatus;
        this.statusMeaning = lastStatus == null ? null : Meanings.lastStatus(lastStatus);
    }

    private static String compose(String export, int result, String lastStatus) {
        String m = export + " -> " + result + ": " + Meanings.result(export, result);
        if (lastStatus != null) m += "; TC_GetLastErr " + lastStatus + " (" + Meanings.lastStatus(lastStatus) + ")";
        return m;
    }

    /** The disk's status word, or -1 when the last status is not one. */
    public int statusWord() {
        if (lastStatus != null && lastStatus.length() == 6 && lastStatus.startsWith("09")) {
            try {
                return Integer.parseInt(lastStatus.substring(2), 16);
            } catch (NumberFormatException e) {
                return -1;
            }
        }
        return -1;
    }

    /** For a wrong PIN (0x63Cn): n, the tries left; else -1. */
    public int triesLeft() {
        int w = statusWord();
        return w >= 0 && (w & 0xFFF0) == 0x63C0 ? w & 15 : -1;
    }

    public boolean pinLocked() {
        return statusWord() == 0x6983;
    }
}
