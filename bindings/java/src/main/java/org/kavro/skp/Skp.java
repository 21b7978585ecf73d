package org.kavro.skp;

/** The calls that need no disk. */
public final class Skp {
    private Skp() {}

    public static final String CODE_ALPHABET = "0123456789+-*/<>";

    /** Checks a long code offline (TC_CheckSKM). */
    public static CodeCheck checkCode(int invoiceType, String code, Library library) {
        for (int i = 0; i < code.length(); i++)
            if (CODE_ALPHABET.indexOf(code.charAt(i)) < 0)
                throw new IllegalArgumentException("character " + (i + 1) + " of the code is not in the code's alphabet (0-9 + - * / < >)");
        Library lib = library != null ? library : Library.load();
        Object[] r = lib.call("TC_CheckSKM", invoiceType, code);
        int rc = (Integer) r[0];
        if (rc != 0 && rc != 1 && rc != 2) throw lib.error("TC_CheckSKM", rc);
        return new CodeCheck(rc, (String) r[1]);
    }

    public static CodeCheck checkCode(int invoiceType, String code) { return checkCode(invoiceType, code, null); }

    /** The security proxy's address (TC_SetAddr); the key table comes from
     *  KAVRO_SKP_KEY_FILE, read afresh by this call. */
    public static void setProxy(String host, int port, Library library) {
        (library != null ? library : Library.load()).call("TC_SetAddr", host, port);
    }

    public static void setProxy(String host, int port) { setProxy(host, port, null); }

    /** Verifies a long code through the security proxy (TC_VerifyLongSKM);
     *  returns the invoice content the proxy decoded. */
    public static String verifyLongCode(String longCode, String diskNumber, String invoiceDate, String taxNumber, String authorityCode,
                                        String layout, String userName, String systemId, int appType, Library library) {
        Library lib = library != null ? library : Library.load();
        return lib.check("TC_VerifyLongSKM", userName, systemId, diskNumber, invoiceDate, appType, taxNumber, authorityCode, longCode, layout);
    }
}
