// The C# binding's tests against skp-emulator (KAVRO_SKP_LIBRARY names the
// library, KAVRO_SKP_EMULATOR the emulator), and, with --declarations, the
// binding's declarations per target for bindings/tests/check_declarations.py.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using Kavro.Skp;
using Kavro.Skp.Native;

static class Tests
{
    static int passed, failed;

    static void Expect(bool ok, string what)
    {
        if (!ok) throw new Exception("expected " + what);
    }

    static void Run(string name, Action<Emulator> test)
    {
        using (var emulator = Emulator.StartNew())
        {
            emulator.SetEnvironment();
            try
            {
                test(emulator);
                passed++;
                Console.WriteLine("ok      " + name);
            }
            catch (Exception e)
            {
                failed++;
                Console.WriteLine("FAILED  " + name + ": " + e);
            }
        }
    }

    static readonly Dictionary<string, string> Sample = new Dictionary<string, string>
    {
        { "taxpayer1", "91110108MA01ABCDE1" }, { "taxpayer3", "0123456789ABCDEFGHIJ" },
        { "field.02", "12345" }, { "field.03", "abc" }, { "field.05", "Widget-42" }, { "closing", "Thank you" },
    };

    static int Main(string[] args)
    {
        if (args.Length > 0 && args[0] == "--declarations")
        {
            Declarations();
            return 0;
        }
        Run("open, wrong PIN counting down, then the right one", e =>
        {
            using (var disk = new Disk(1))
            {
                Expect(disk.Number.Length == 12, "a 12-digit disk number");
                for (int left = 2; left >= 1; left--)
                {
                    try { disk.CheckPin("12345678"); throw new Exception("a wrong PIN was taken"); }
                    catch (KavroSkpException x)
                    {
                        Expect(x.Export == "TC_CheckPIN" && x.Result == -1 && x.TriesLeft == left,
                               left + " tries left, got " + x.Message);
                        Expect(x.Message.Contains("wrong PIN"), "the status meaning in " + x.Message);
                    }
                }
                disk.CheckPin(new byte[] { 0x38, 0x38, 0x38, 0x38, 0x38, 0x38, 0x38, 0x38 });
            }
        });
        Run("select, issue, read back, check the code, verify through the proxy", e =>
        {
            Skp.SetProxy(e.ProxyHost, e.ProxyPort);
            using (var disk = Disk.Open(1))
            {
                disk.CheckPin("88888888");
                var t = disk.SelectInvoiceType(2);
                Expect(t.Fields.Count > 2 && t.LongCodeChars == 144, "the template of type 2");
                var issued = disk.Issue(Sample);
                Expect(issued.Code == "144000002001" && issued.Number == "00000001", "the first invoice of the stock, got " + issued.Code + " " + issued.Number);
                var records = disk.ReadInvoice(issued.Code, issued.Number);
                Expect(records.Count == 1, "one record");
                foreach (var kv in issued.Fields)
                    Expect(records[0][kv.Key] == kv.Value, kv.Key + " read back as issued: '" + records[0][kv.Key] + "' vs '" + kv.Value + "'");
                Expect(records[0]["long_code"] == issued.LongCode, "the long code read back");
                var check = Skp.CheckCode(2, issued.LongCode);
                Expect(check.Sound, "a sound long code, got " + check.Result);
                var broken = issued.LongCode.ToCharArray();
                broken[42] = broken[42] == '0' ? '1' : '0';
                var bad = Skp.CheckCode(2, new string(broken));
                Expect(bad.Result == 1 && bad.Block == 2, "block 2 broken, got " + bad.Result + " " + bad.Out);
                string content = disk.VerifyLongCode(issued, "144000000000", "demo");
                Expect(content.StartsWith(issued.Number), "the decoded content starts with the number: " + content);
            }
        });
        Run("error paths: an invoice type the disk lacks, a field that does not fit", e =>
        {
            using (var disk = new Disk(1))
            {
                disk.CheckPin("88888888");
                try { disk.SelectInvoiceType(99); throw new Exception("type 99 was selected"); }
                catch (KavroSkpException x)
                {
                    Expect(x.Export == "TC_SelectInvoType" && x.Result == -1 && x.StatusWord == 0x6A88, "status 6a88, got " + x.Message);
                }
                disk.SelectInvoiceType(2);
                try { disk.Issue(new Dictionary<string, string> { { "field.03", "ab1" } }); throw new Exception("a digit in a letters field was taken"); }
                catch (InvoiceFormException x) { Expect(x.Key == "field.03", "the field named, got " + x.Message); }
                try { disk.Issue(new Dictionary<string, string> { { "nonsense", "1" } }); throw new Exception("an unknown key was taken"); }
                catch (InvoiceFormException x) { Expect(x.Key == "nonsense", "the key named"); }
            }
            try { new Disk(2).Dispose(); new Disk(2).Dispose(); } catch (KavroSkpException) { throw; }
            try { Library.Load("/nonexistent/libKAVRO_SKP.so"); throw new Exception("a missing library loaded"); }
            catch (DllNotFoundException x) { Expect(x.Message.Contains("KAVRO_SKP_LIBRARY"), "the setting named in " + x.Message); }
        });
        Run("the invoice form pads, defaults and applies the length rule", e =>
        {
            using (var disk = new Disk(1))
            {
                var t = disk.SelectInvoiceType(2);
                IDictionary<string, string> norm;
                string text = Form.BuildInvoiceText(t, new Dictionary<string, string> { { "date", "20240517" } }, out norm, "20240517");
                Expect(norm["date"] == "20240517" && norm["taxpayer1"] == "00000000000000000000", "defaults");
                Expect(norm["code_variant"] == "1" && norm["code_version"] == "2", "the code parameters' defaults");
                int units = t.Fields.Sum(i => i.TextUnits);
                Expect(text.Length >= 280 + 2 * units, "the length rule");
                try { Form.BuildInvoiceText(t, new Dictionary<string, string> { { "date", "20240231" } }, out norm); throw new Exception("31 February"); }
                catch (InvoiceFormException x) { Expect(x.Key == "date", "the date named"); }
            }
        });
        FormCases(Environment.GetEnvironmentVariable("KAVRO_SKP_FORM_CASES") ?? "bindings/tests/form_cases.txt");
        Console.WriteLine(passed + " passed, " + failed + " failed");
        return failed == 0 ? 0 : 1;
    }

    // The cases of bindings/tests/form_cases.txt: the same invoice text, or the
    // same refused field, as the Python binding's form (checked against skptool).
    static void FormCases(string path)
    {
        string name = null, template = null, expect = null;
        var fields = new Dictionary<string, string>();
        foreach (string line in System.IO.File.ReadAllLines(path))
        {
            int sp = line.IndexOf(' ');
            string word = sp < 0 ? line : line.Substring(0, sp), rest = sp < 0 ? "" : line.Substring(sp + 1);
            if (word == "case") { name = rest; fields.Clear(); }
            else if (word == "template") template = rest;
            else if (word == "field") { int k = rest.IndexOf(' '); fields[rest.Substring(0, k)] = rest.Substring(k + 1); }
            else if (word == "text" || word == "error") expect = word + " " + rest;
            else if (word == "end")
            {
                string got;
                try
                {
                    IDictionary<string, string> norm;
                    got = "text " + Form.BuildInvoiceText(new Template(template), fields, out norm);
                }
                catch (InvoiceFormException x) { got = "error " + x.Key; }
                if (got == expect) { passed++; Console.WriteLine("ok      form: " + name); }
                else { failed++; Console.WriteLine("FAILED  form: " + name + ": got " + got + ", expected " + expect); }
            }
        }
    }

    // One line per export and target: name, result, convention, each argument
    // with its kind and width, each output's size for two sample calls.
    static void Declarations()
    {
        var delegates = typeof(Delegates).GetNestedTypes();
        foreach (string target in new[] { "win-x86", "win-x64", "linux-x64" })
        {
            bool windows = target.StartsWith("win");
            int pointer = target == "win-x86" ? 4 : 8;
            string form = Platform.UnsignedLongForm(windows);
            foreach (var kv in Description.ArgumentKinds.OrderBy(k => k.Key, StringComparer.Ordinal))
            {
                string name = kv.Key;
                Type d = delegates.FirstOrDefault(t => t.Name == name) ?? delegates.First(t => t.Name == name + "_" + form);
                var attr = (UnmanagedFunctionPointerAttribute)d.GetCustomAttributes(typeof(UnmanagedFunctionPointerAttribute), false)[0];
                string conv = attr.CallingConvention == CallingConvention.StdCall ||
                              (attr.CallingConvention == CallingConvention.Winapi && target == "win-x86") ? "stdcall"
                              : attr.CallingConvention == CallingConvention.Winapi || attr.CallingConvention == CallingConvention.Cdecl ? "cdecl" : "other";
                MethodInfo invoke = d.GetMethod("Invoke");
                var line = new List<string> { target, name, invoke.ReturnType == typeof(void) ? "void" : invoke.ReturnType == typeof(int) ? "int" : "?", conv };
                var ps = invoke.GetParameters();
                for (int i = 0; i < ps.Length; i++)
                {
                    Type pt = ps[i].ParameterType;
                    int width = pt == typeof(byte) ? 1 : pt == typeof(int) || pt == typeof(uint) ? 4 : pt == typeof(UIntPtr) || pt == typeof(byte[]) ? pointer : -1;
                    string kind = pt == typeof(byte[]) ? "pointer" : pt == typeof(byte) ? "u8" : pt == typeof(int) ? "int" : pt == typeof(uint) || pt == typeof(UIntPtr) ? "ulong" : pt.Name;
                    line.Add(ps[i].Name.TrimStart('@') + ":" + kind + "." + width);
                }
                for (int i = 0; i < kv.Value.Length; i++)
                {
                    Func<long[], long> size;
                    if (!Description.OutputSizes.TryGetValue(name + "." + ps[i].Name.TrimStart('@'), out size)) continue;
                    var s1 = kv.Value.Select(k => 3L).ToArray();
                    var s2 = kv.Value.Select(k => k == "u8" ? 200L : 40000L).ToArray();
                    line.Add(ps[i].Name.TrimStart('@') + "=" + size(s1) + "/" + size(s2));
                }
                Console.WriteLine(string.Join(" ", line));
            }
        }
    }
}
