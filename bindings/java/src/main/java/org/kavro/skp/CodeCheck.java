package org.kavro.skp;

/** TC_CheckSKM's answer: 0 sound, 1 a block broken (out names the block, the
 *  byte and the right value), 2 the whole-code check differs. */
public final class CodeCheck {
    public final int result;
    public final String out;

    CodeCheck(int result, String out) {
        this.result = result;
        this.out = out;
    }

    public boolean sound() { return result == 0; }

    public int block() { return result == 1 && out.length() == 8 ? Integer.parseInt(out.substring(0, 2), 16) : -1; }
}
