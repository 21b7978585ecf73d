// The Java binding's tests against skp-emulator (KAVRO_SKP_LIBRARY names the
// library, KAVRO_SKP_EMULATOR the emulator), and, with --declarations, the
// binding's declarations per target for bindings/tests/check_declarations.py.
package org.kavro.skp;

import com.sun.jna.NativeLong;
import com.sun.jna.win32.StdCallLibrary;
import java.lang.reflect.Method;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;

public final class Tests {
    private static int passed, failed;

    interface Body {
        void run(Emulator e) throws Exception;
    }

    static void expect(boolean ok, String what) {
        if (!ok) throw new AssertionError("expected " + what);
    }

    static void run(String name, Body body) throws Exception {
        try (Emulator e = Emulator.startNew()) {
            e.setEnvironment();
            try {
                body.run(e);
                passed++;
                System.out.println("ok      " + name);
            } catch (Exception | AssertionError x) {
                failed++;
                System.out.println("FAILED  " + name + ": " + x);
                x.printStackTrace(System.out);
            }
        }
    }

    static Map<String, String> sample() {
        Map<String, String> f = new HashMap<>();
        f.put("taxpayer1", "91110108MA01ABCDE1");
        f.put("taxpayer3", "0123456789ABCDEFGHIJ");
        f.put("field.02", "12345");
        f.put("field.03", "abc");
        f.put("field.05", "Widget-42");
        f.put("closing", "Thank you");
        return f;
    }

    public static void main(String[] args) throws Exception {
        if (args.length > 0 && args[0].equals("--declarations")) {
            declarations();
            return;
        }
        run("open, wrong PIN counting down, then the right one", e -> {
            try (Disk disk = Disk.open(1)) {
                expect(disk.number.length() == 12, "a 12-digit disk number");
                for (int left = 2; left >= 1; left--) {
                    try {
                        disk.checkPin("12345678");
                        throw new AssertionError("a wrong PIN was taken");
                    } catch (KavroSkpException x) {
                        expect(x.export.equals("TC_CheckPIN") && x.result == -1 && x.triesLeft() == left, left + " tries left, got " + x.getMessage());
                        expect(x.getMessage().contains("wrong PIN"), "the status meaning in " + x.getMessage());
                    }
                }
                disk.checkPin(new byte[] {'8', '8', '8', '8', '8', '8', '8', '8'});
            }
        });
        run("select, issue, read back, check the code, verify through the proxy", e -> {
            Skp.setProxy(e.proxyHost(), e.proxyPort());
            try (Disk disk = Disk.open(1)) {
                disk.checkPin("88888888".toCharArray());
                Template t = disk.selectInvoiceType(2);
                expect(t.fields().size() > 2 && t.longCodeChars() == 144, "the template of type 2");
                IssuedInvoice issued = disk.issue(sample());
                expect(issued.code.equals("144000002001") && issued.number.equals("00000001"), "the first invoice of the stock, got " + issued);
                List<Map<String, String>> records = disk.readInvoice(issued.code, issued.number);
                expect(records.size() == 1, "one record");
                for (Map.Entry<String, String> kv : issued.fields.entrySet())
                    expect(kv.getValue().equals(records.get(0).get(kv.getKey())), kv.getKey() + " read back as issued");
                expect(issued.longCode.equals(records.get(0).get("long_code")), "the long code read back");
                expect(Skp.checkCode(2, issued.longCode).sound(), "a sound long code");
                char[] broken = issued.longCode.toCharArray();
                broken[42] = broken[42] == '0' ? '1' : '0';
                CodeCheck bad = Skp.checkCode(2, new String(broken));
                expect(bad.result == 1 && bad.block() == 2, "block 2 broken, got " + bad.result + " " + bad.out);
                String content = disk.verifyLongCode(issued, "144000000000", "demo");
                expect(content.startsWith(issued.number), "the decoded content starts with the number: " + content);
            }
        });
        run("error paths: an invoice type the disk lacks, a field that does not fit, no library", e -> {
            try (Disk disk = Disk.open(1)) {
                disk.checkPin("88888888");
                try {
                    disk.selectInvoiceType(99);
                    throw new AssertionError("type 99 was selected");
                } catch (KavroSkpException x) {
                    expect(x.export.equals("TC_SelectInvoType") && x.result == -1 && x.statusWord() == 0x6A88, "status 6a88, got " + x.getMessage());
                }
                disk.selectInvoiceType(2);
                Map<String, String> f = new HashMap<>();
                f.put("field.03", "ab1");
                try {
                    disk.issue(f);
                    throw new AssertionError("a digit in a letters field was taken");
                } catch (InvoiceFormException x) {
                    expect(x.key.equals("field.03"), "the field named, got " + x.getMessage());
                }
            }
            try {
                Library.load("/nonexistent/libKAVRO_SKP.so");
                throw new AssertionError("a missing library loaded");
            } catch (UnsatisfiedLinkError x) {
                expect(x.getMessage().contains("KAVRO_SKP_LIBRARY"), "the setting named in " + x.getMessage());
            }
        });
        run("the invoice form pads, defaults and applies the length rule", e -> {
            try (Disk disk = Disk.open(1)) {
                Template t = disk.selectInvoiceType(2);
                Map<String, String> norm = new TreeMap<>();
                Map<String, String> f = new HashMap<>();
                f.put("date", "20240517");
                String text = Form.buildInvoiceText(t, f, norm, "20240517");
                expect(norm.get("taxpayer1").equals("00000000000000000000") && norm.get("code_version").equals("2"), "defaults");
                int units = 0;
                for (Item it : t.fields()) units += it.textUnits;
                expect(text.length() >= 280 + 2 * units, "the length rule");
                f.put("date", "20240231");
                try {
                    Form.buildInvoiceText(t, f, norm, null);
                    throw new AssertionError("31 February");
                } catch (InvoiceFormException x) {
                    expect(x.key.equals("date"), "the date named");
                }
            }
        });
        String cases = System.getenv("KAVRO_SKP_FORM_CASES");
        formCases(cases != null ? cases : "bindings/tests/form_cases.txt");
        System.out.println(passed + " passed, " + failed + " failed");
        System.exit(failed == 0 ? 0 : 1);
    }

    /** The cases of bindings/tests/form_cases.txt: the same invoice text, or
     *  the same refused field, as the Python binding's form (checked against
     *  skptool). */
    static void formCases(String path) throws java.io.IOException {
        String name = null, template = null, expect = null;
        Map<String, String> fields = new HashMap<>();
        for (String line : java.nio.file.Files.readAllLines(java.nio.file.Paths.get(path))) {
            int sp = line.indexOf(' ');
            String word = sp < 0 ? line : line.substring(0, sp), rest = sp < 0 ? "" : line.substring(sp + 1);
            if (word.equals("case")) {
                name = rest;
                fields.clear();
            } else if (word.equals("template")) {
                template = rest;
            } else if (word.equals("field")) {
                int k = rest.indexOf(' ');
                fields.put(rest.substring(0, k), rest.substring(k + 1));
            } else if (word.equals("text") || word.equals("error")) {
                expect = word + " " + rest;
            } else if (word.equals("end")) {
                String got;
                try {
                    got = "text " + Form.buildInvoiceText(new Template(template), fields, new HashMap<>(), null);
                } catch (InvoiceFormException x) {
                    got = "error " + x.key;
                }
                if (got.equals(expect)) {
                    passed++;
                    System.out.println("ok      form: " + name);
                } else {
                    failed++;
                    System.out.println("FAILED  form: " + name + ": got " + got + ", expected " + expect);
                }
            }
        }
    }

    /** One line per export and target: name, result, convention, each
     *  argument with its kind and width, each output's size for two sample
     *  calls. */
    static void declarations() {
        Map<String, Method> methods = new TreeMap<>();
        for (Method m : NativeApi.class.getDeclaredMethods()) methods.put(m.getName(), m);
        for (String target : new String[] {"win-x86", "win-x64", "linux-x64"}) {
            boolean windows = target.startsWith("win");
            int pointer = target.equals("win-x86") ? 4 : 8;
            Class<?> iface = Library.interfaceFor(windows, !target.equals("win-x86"));
            // JNA: an interface that extends StdCallLibrary is called __stdcall
            // (where the platform has it); NativeLong is C's long.
            String conv = StdCallLibrary.class.isAssignableFrom(iface) && target.equals("win-x86") ? "stdcall" : "cdecl";
            for (Map.Entry<String, Method> me : methods.entrySet()) {
                String name = me.getKey();
                Method m = me.getValue();
                String[] kinds = NativeApi.Description.ARGUMENT_KINDS.get(name);
                String[] names = NativeApi.Description.ARGUMENT_NAMES.get(name);
                List<String> line = new ArrayList<>(Arrays.asList(target, name,
                        m.getReturnType() == void.class ? "void" : m.getReturnType() == int.class ? "int" : "?", conv));
                Class<?>[] ps = m.getParameterTypes();
                for (int i = 0; i < ps.length; i++) {
                    Class<?> p = ps[i];
                    int width = p == byte.class ? 1 : p == int.class ? 4 : p == NativeLong.class ? (windows ? 4 : 8) : p == byte[].class ? pointer : -1;
                    String kind = p == byte[].class ? "pointer" : p == byte.class ? "u8" : p == int.class ? "int" : p == NativeLong.class ? "ulong" : p.getName();
                    line.add(names[i] + ":" + kind + "." + width);
                }
                for (int i = 0; i < ps.length; i++) {
                    java.util.function.ToLongFunction<long[]> size = NativeApi.Description.OUTPUT_SIZES.get(name + "." + names[i]);
                    if (size == null) continue;
                    long[] s1 = new long[kinds.length], s2 = new long[kinds.length];
                    for (int k = 0; k < kinds.length; k++) {
                        s1[k] = 3;
                        s2[k] = kinds[k].equals("u8") ? 200 : 40000;
                    }
                    line.add(names[i] + "=" + size.applyAsLong(s1) + "/" + size.applyAsLong(s2));
                }
                System.out.println(String.join(" ", line));
            }
        }
    }
}
