package org.kavro.skp;

/** An invoice's fields do not fit its template; key names the field. */
public class InvoiceFormException extends IllegalArgumentException {
    private static final long serialVersionUID = 1L;
    public final String key;

    public InvoiceFormException(String key, String message) {
        super(key + ": " + message);
        this.key = key;
    }
}
