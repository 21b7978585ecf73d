// The tax disk as an object, and the calls that need no disk.
using System;
using System.Collections.Generic;
using System.Globalization;
using Kavro.Skp.Native;

namespace Kavro.Skp
{
    // The loaded library: its exports bound once per file.
    public sealed class Library
    {
        public readonly string Path;
        public readonly Exports Calls;
        static readonly Dictionary<string, Library> byPath = new Dictionary<string, Library>();

        Library(NativeLibrary native)
        {
            Path = native.Path;
            Calls = new Exports(native);
        }

        // The library at `path`, else at KAVRO_SKP_LIBRARY, else beside the
        // assembly (runtimes/<rid>/native), else the platform's own search.
        public static Library Load(string path = null)
        {
            NativeLibrary native = NativeLibrary.Load(path);
            lock (byPath)
            {
                Library lib;
                if (!byPath.TryGetValue(native.Path, out lib)) byPath[native.Path] = lib = new Library(native);
                return lib;
            }
        }

        public string LastError()
        {
            string s;
            Calls.Call_TC_GetLastErr(out s);
            return s;
        }

        public KavroSkpException Error(string export, int rc)
        {
            string status = rc < 0 && Array.IndexOf(Description.KeepsLastStatus, rc) < 0 ? LastError() : null;
            return new KavroSkpException(export, rc, status);
        }

        public void Check(string export, int rc)
        {
            if (rc != 0) throw Error(export, rc);
        }
    }

    // TC_CheckSKM's answer: 0 sound, 1 a block broken (Out names the block,
    // the byte and the right value), 2 the whole-code check differs.
    public sealed class CodeCheck
    {
        public readonly int Result;
        public readonly string Out;
        public bool Sound { get { return Result == 0; } }
        public int Block { get { return Result == 1 && Out.Length == 8 ? int.Parse(Out.Substring(0, 2), NumberStyles.HexNumber) : -1; } }

        internal CodeCheck(int result, string output) { Result = result; Out = output; }
    }

    public static class Skp
    {
        public const string CodeAlphabet = "0123456789+-*/<>";

        // Checks a long code offline (TC_CheckSKM).
        public static CodeCheck CheckCode(int invoiceType, string code, Library library = null)
        {
            for (int i = 0; i < code.Length; i++)
                if (CodeAlphabet.IndexOf(code[i]) < 0)
                    throw new ArgumentException("character " + (i + 1) + " of the code is not in the code's alphabet (0-9 + - * / < >)");
            var lib = library ?? Library.Load();
            string output;
            int rc = lib.Calls.Call_TC_CheckSKM(checked((byte)invoiceType), code, out output);
            if (rc != 0 && rc != 1 && rc != 2) throw lib.Error("TC_CheckSKM", rc);
            return new CodeCheck(rc, output);
        }

        // The security proxy's address (TC_SetAddr); the key table comes from
        // KAVRO_SKP_KEY_FILE, read afresh by this call.
        public static void SetProxy(string host, int port, Library library = null)
        {
            (library ?? Library.Load()).Calls.Call_TC_SetAddr(host, port);
        }

        // Verifies a long code through the security proxy (TC_VerifyLongSKM);
        // returns the invoice content the proxy decoded.
        public static string VerifyLongCode(string longCode, string diskNumber, string invoiceDate, string taxNumber,
                                            string authorityCode, string layout, string userName = "", string systemId = "00",
                                            int appType = 1, Library library = null)
        {
            var lib = library ?? Library.Load();
            string result;
            lib.Check("TC_VerifyLongSKM", lib.Calls.Call_TC_VerifyLongSKM(userName, systemId, diskNumber, invoiceDate,
                checked((byte)appType), taxNumber, authorityCode, longCode, layout, out result));
            return result;
        }
    }

    // One tax disk, opened by generation (1 or 2); Dispose closes it.
    public sealed class Disk : IDisposable
    {
        public readonly Library Library;
        public readonly int Generation;
        public readonly string OpenAnswer, Number;
        public Template Template { get; private set; }
        public int InvoiceType { get; private set; }
        readonly byte diskType;
        bool open;

        public Disk(int generation = 1, Library library = null)
        {
            if (generation != 1 && generation != 2) throw new ArgumentException("a disk's generation is 1 or 2");
            Library = library ?? Library.Load();
            Generation = generation;
            diskType = (byte)(generation - 1);
            string answer;
            Library.Check("TC_OpenDisk", Library.Calls.Call_TC_OpenDisk(diskType, out answer));
            OpenAnswer = answer;
            Number = answer.Length >= 12 ? answer.Substring(0, 12) : answer;
            open = true;
        }

        public static Disk Open(int generation = 1, Library library = null) { return new Disk(generation, library); }

        public void Dispose()
        {
            if (!open) return;
            open = false;
            Library.Check("TC_CloseDisk", Library.Calls.Call_TC_CloseDisk(diskType));
        }

        void Gen1(string what)
        {
            if (Generation != 1) throw new InvalidOperationException(what + " needs the generation-1 disk");
        }

        // Checks the PIN (TC_CheckPIN). The binding's copy of the PIN is wiped
        // after the call; pass a byte[] to wipe your own too. A wrong PIN
        // throws KavroSkpException with TriesLeft.
        public void CheckPin(byte[] pin)
        {
            Library.Check("TC_CheckPIN", Library.Calls.Call_TC_CheckPIN(diskType, pin));
        }

        public void CheckPin(string pin)
        {
            byte[] b = Text.Encode(pin);
            byte[] text = Text.Take(b, b.Length - 1);
            try
            {
                CheckPin(text);
            }
            finally
            {
                Array.Clear(b, 0, b.Length);
                Array.Clear(text, 0, text.Length);
            }
        }

        public string Status()
        {
            string s;
            Library.Check("TC_GetCurStatus", Library.Calls.Call_TC_GetCurStatus(diskType, out s));
            return s;
        }

        // Selects the invoice type and returns its template.
        public Template SelectInvoiceType(int invoiceType)
        {
            Gen1("an invoice type");
            int lo = (int)(long)Rules.List("type")[0], hi = (int)(long)Rules.List("type")[1];
            if (invoiceType < lo || invoiceType > hi)
                throw new ArgumentOutOfRangeException("invoiceType", "invoice types run from " + lo + " to " + hi);
            Library.Check("TC_SelectInvoType", Library.Calls.Call_TC_SelectInvoType((byte)invoiceType));
            string hex;
            Library.Check("TC_QueryCurInvoTemp", Library.Calls.Call_TC_QueryCurInvoTemp(out hex));
            Template = new Template(hex);
            InvoiceType = invoiceType;
            return Template;
        }

        // Issues one invoice from a map of fields that follows the template.
        public IssuedInvoice Issue(IDictionary<string, string> fields, int mode = -1)
        {
            Gen1("issuing");
            if (Template == null) throw new InvalidOperationException("select an invoice type first");
            var f = new Dictionary<string, string>(fields);
            string v;
            if (f.TryGetValue("type", out v) && v != InvoiceType.ToString(CultureInfo.InvariantCulture))
                throw new ArgumentException("the invoice is of type " + v + ", the selected type is " + InvoiceType);
            if (mode < 0) mode = f.TryGetValue("mode", out v) ? int.Parse(v, CultureInfo.InvariantCulture) : 0;
            int mlo = (int)(long)Rules.List("mode")[0], mhi = (int)(long)Rules.List("mode")[1];
            if (mode < mlo || mode > mhi) throw new ArgumentOutOfRangeException("mode", "an issue mode runs from " + mlo + " to " + mhi);
            f.Remove("type");
            f.Remove("mode");
            IDictionary<string, string> normalized;
            string text = Form.BuildInvoiceText(Template, f, out normalized);
            string result;
            Library.Check("TC_MakeoutInvo", Library.Calls.Call_TC_MakeoutInvo((byte)mode, 0, text, out result));
            var issued = Form.SplitIssueResult(Template, result, normalized);
            issued.Fields["field.00"] = issued.Code;
            issued.Fields["field.01"] = issued.Number;
            return issued;
        }

        // The stored records of one invoice by code and number, decoded.
        public IList<IDictionary<string, string>> ReadInvoice(string code, string number)
        {
            Gen1("reading invoices");
            var t = Template;
            if (t == null) throw new InvalidOperationException("select the invoice type first: its template decodes the records");
            bool digits = true;
            foreach (char c in code + number) digits &= c >= '0' && c <= '9';
            if (!digits || code.Length != t.CodeDigits || number.Length < 1 || number.Length > t.NumberDigits)
                throw new ArgumentException("an invoice code has " + t.CodeDigits + " digits and a number 1 to " + t.NumberDigits + " for this type");
            string key = code + number.PadLeft(t.NumberDigits, '0') + "0000";
            string detail;
            Library.Check("TC_ReadInvoDetail", Library.Calls.Call_TC_ReadInvoDetail(0, 0, key, out detail));
            return Form.SplitRecords(t, detail);
        }

        // Verifies an issued invoice's long code through the security proxy
        // (Skp.SetProxy first); returns the content the proxy decoded.
        public string VerifyLongCode(IssuedInvoice issued, string authorityCode, string userName = "", string systemId = "00", int appType = 1)
        {
            string tax;
            issued.Fields.TryGetValue("taxpayer3", out tax);
            return Skp.VerifyLongCode(issued.LongCode, Number, issued.Time.Substring(0, 8), (tax ?? "").TrimEnd(' '),
                                      authorityCode, Template.Hex, userName, systemId, appType, Library);
        }
    }
}
