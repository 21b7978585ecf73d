package org.kavro.skp;

import com.sun.jna.Native;
import com.sun.jna.NativeLong;
import com.sun.jna.Platform;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/** The loaded library: its exports declared by {@link NativeApi}, called with
 *  every output buffer of its largest size. */
public final class Library {
    public static final String ENV_LIBRARY = "KAVRO_SKP_LIBRARY";
    private static final Map<String, Library> LOADED = new HashMap<>();

    public final String path;
    public final NativeApi api;
    private final Map<String, Method> methods = new HashMap<>();

    private Library(String path, NativeApi api) {
        this.path = path;
        this.api = api;
        for (Method m : NativeApi.class.getMethods()) methods.put(m.getName(), m);
    }

    /** The interface whose calling convention fits the platform: __stdcall
     *  ({@link NativeApi.StdCall}) on Windows x86, C elsewhere. */
    public static Class<? extends NativeApi> interfaceFor(boolean windows, boolean is64Bit) {
        return windows && !is64Bit ? NativeApi.StdCall.class : NativeApi.class;
    }

    private static List<String> candidates() {
        if (Platform.isWindows()) return Collections.singletonList("KAVRO_SKP");
        // the runtime package has only the versioned name
        return Arrays.asList("libKAVRO_SKP.so.1", "KAVRO_SKP");
    }

    public static Library load() {
        return load(null);
    }

    /** The library at {@code path}, else at KAVRO_SKP_LIBRARY, else the one
     *  JNA's search finds (jna.library.path, the system's loader). */
    public static synchronized Library load(String path) {
        String explicit = path != null && !path.isEmpty() ? path : System.getenv(ENV_LIBRARY);
        List<String> names = explicit != null && !explicit.isEmpty() ? Collections.singletonList(explicit) : candidates();
        StringBuilder tried = new StringBuilder();
        for (String name : names) {
            Library lib = LOADED.get(name);
            if (lib != null) return lib;
            try {
                NativeApi api = Native.load(name, interfaceFor(Platform.isWindows(), Platform.is64Bit()));
                lib = new Library(name, api);
                LOADED.put(name, lib);
                return lib;
            } catch (UnsatisfiedLinkError e) {
                if (tried.length() > 0) tried.append("; ");
                tried.append(name).append(" (").append(e.getMessage().split("\n")[0]).append(")");
            }
        }
        String where = path != null && !path.isEmpty() ? "the path given"
                : explicit != null && !explicit.isEmpty() ? "the file named by " + ENV_LIBRARY : "the platform's library search";
        throw new UnsatisfiedLinkError("cannot load the KAVRO_SKP library from " + where + ": " + tried
                                       + ". Give its path as an argument or in " + ENV_LIBRARY);
    }

    static byte[] encode(String s) {
        byte[] b = new byte[s.length() + 1];
        for (int i = 0; i < s.length(); i++) {
            char c = s.charAt(i);
            if (c == 0) throw new IllegalArgumentException("a text holds a NUL character");
            if (c > 0xFF) throw new IllegalArgumentException("a text holds a character beyond one byte");
            b[i] = (byte) c;
        }
        return b;
    }

    static String decode(byte[] b) {
        int n = 0;
        while (n < b.length && b[n] != 0) n++;
        return new String(b, 0, n, StandardCharsets.ISO_8859_1);
    }

    /** Calls one export. inputs: the arguments that are not outputs and not
     *  byte counts, in order (numbers as Integer/Long, texts as String, or as
     *  byte[] for a secret, which is wiped after the call, bytes as byte[]).
     *  Returns the result (for an int export) followed by the outputs
     *  (texts as String, bytes as byte[], the lead byte as Integer). */
    public Object[] call(String name, Object... inputs) {
        String[] kinds = NativeApi.Description.ARGUMENT_KINDS.get(name);
        String[] names = NativeApi.Description.ARGUMENT_NAMES.get(name);
        if (kinds == null) throw new IllegalArgumentException("no export " + name);
        Method m = methods.get(name);
        Object[] args = new Object[kinds.length];
        long[] sizing = new long[kinds.length];
        List<byte[]> wipe = new ArrayList<>();
        int next = 0;
        for (int i = 0; i < kinds.length; i++) {
            String k = kinds[i];
            if (k.startsWith("out_") || NativeApi.Description.LENGTH_OF.containsKey(name + "." + names[i])) continue;
            if (next >= inputs.length) throw new IllegalArgumentException(name + ": the argument " + names[i] + " is missing");
            Object v = inputs[next++];
            switch (k) {
                case "in_text": {
                    byte[] b;
                    if (v instanceof byte[]) {
                        byte[] raw = (byte[]) v;
                        b = Arrays.copyOf(raw, raw.length + 1);
                        for (int j = 0; j < raw.length; j++)
                            if (raw[j] == 0) throw new IllegalArgumentException(name + ": " + names[i] + " holds a NUL byte");
                        wipe.add(b);
                    } else {
                        b = encode(String.valueOf(v));
                    }
                    args[i] = b;
                    sizing[i] = b.length - 1;
                    break;
                }
                case "in_bytes": {
                    byte[] b = v == null ? new byte[0] : (byte[]) v;
                    args[i] = b;
                    sizing[i] = b.length;
                    break;
                }
                case "inout_u8":
                    args[i] = new byte[] {(byte) ((Number) v).intValue()};
                    break;
                case "u8":
                    args[i] = (byte) ((Number) v).intValue();
                    sizing[i] = ((Number) v).intValue() & 0xFF;
                    break;
                case "ulong":
                    args[i] = new NativeLong(((Number) v).longValue(), true);
                    sizing[i] = ((Number) v).longValue();
                    break;
                default:
                    args[i] = ((Number) v).intValue();
                    sizing[i] = ((Number) v).intValue();
            }
        }
        if (next != inputs.length) throw new IllegalArgumentException(name + ": too many arguments");
        for (int i = 0; i < kinds.length; i++) {
            String of = NativeApi.Description.LENGTH_OF.get(name + "." + names[i]);
            if (of == null) continue;
            int j = Arrays.asList(names).indexOf(of);
            int n = ((byte[]) args[j]).length;
            if (kinds[i].equals("u8")) {
                if (n > 255) throw new IllegalArgumentException(name + ": " + of + " is longer than 255 bytes");
                args[i] = (byte) n;
            } else {
                args[i] = new NativeLong(n, true);
            }
        }
        for (int i = 0; i < kinds.length; i++) {
            if (!kinds[i].startsWith("out_")) continue;
            long size = NativeApi.Description.OUTPUT_SIZES.get(name + "." + names[i]).applyAsLong(sizing);
            if (size < 1 || size > Integer.MAX_VALUE - 8) throw new IllegalArgumentException(name + ": an output of " + size + " bytes");
            args[i] = new byte[(int) size];
        }
        Object rc;
        try {
            rc = m.invoke(api, args);
        } catch (IllegalAccessException e) {
            throw new IllegalStateException(e);
        } catch (InvocationTargetException e) {
            throw new IllegalStateException(e.getCause());
        } finally {
            for (byte[] b : wipe) Arrays.fill(b, (byte) 0);
        }
        List<Object> out = new ArrayList<>();
        if (rc != null) out.add(rc);
        int lead = 0;
        for (int i = 0; i < kinds.length; i++)
            if (kinds[i].equals("inout_u8")) lead = ((byte[]) args[i])[0] & 0xFF;
        for (int i = 0; i < kinds.length; i++) {
            if (kinds[i].equals("out_text")) out.add(decode((byte[]) args[i]));
            else if (kinds[i].equals("out_bytes")) out.add(Arrays.copyOf((byte[]) args[i], lead));
            else if (kinds[i].equals("inout_u8")) out.add(lead);
        }
        return out.toArray();
    }

    /** call(), throwing KavroSkpException for a result other than 0; returns
     *  the first output (or null). */
    public String check(String name, Object... inputs) {
        Object[] r = call(name, inputs);
        int rc = (Integer) r[0];
        if (rc != 0) throw error(name, rc);
        return r.length > 1 ? (String) r[1] : null;
    }

    public String lastError() {
        return (String) call("TC_GetLastErr")[0];
    }

    public KavroSkpException error(String name, int rc) {
        boolean keeps = false;
        for (int v : NativeApi.Description.KEEPS_LAST_STATUS) keeps |= v == rc;
        return new KavroSkpException(name, rc, rc < 0 && !keeps ? lastError() : null);
    }
}
