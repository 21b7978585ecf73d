// Failures of the exports as exceptions.
using System;
using System.Globalization;
using Kavro.Skp.Native;

namespace Kavro.Skp
{
    public class KavroSkpException : Exception
    {
        // The export, what it returned, TC_GetLastErr's text right after it
        // (null where the result leaves the status of an earlier call) and
        // what that status says.
        public readonly string Export;
        public readonly int Result;
        public readonly string LastStatus;
        public readonly string StatusMeaning;

        public KavroSkpException(string export, int result, string lastStatus)
            : base(Compose(export, result, lastStatus))
        {
            Export = export;
            Result = result;
            LastStatus = lastStatus;
            StatusMeaning = lastStatus == null ? null : Meanings.LastStatus(lastStatus);
        }

        static string Compose(string export, int result, string lastStatus)
        {
            string m = export + " -> " + result + ": " + Meanings.Result(export, result);
            if (lastStatus != null) m += "; TC_GetLastErr " + lastStatus + " (" + Meanings.LastStatus(lastStatus) + ")";
            return m;
        }

        // The disk's status word, or -1 when the last status is not one.
        public int StatusWord
        {
            get
            {
                int v;
                if (LastStatus != null && LastStatus.Length == 6 && LastStatus.StartsWith("09") &&
                    int.TryParse(LastStatus.Substring(2), NumberStyles.HexNumber, CultureInfo.InvariantCulture, out v))
                    return v;
                return -1;
            }
        }

        // For a wrong PIN (0x63Cn): n, the tries left; else -1.
        public int TriesLeft
        {
            get { int w = StatusWord; return w >= 0 && (w & 0xFFF0) == 0x63C0 ? w & 15 : -1; }
        }

        public bool PinLocked
        {
            get { return StatusWord == 0x6983; }
        }
    }

    // An invoice's fields do not fit its template; Key names the field.
    public class InvoiceFormException : ArgumentException
    {
        public readonly string Key;

        public InvoiceFormException(string key, string message) : base(key + ": " + message)
        {
            Key = key;
        }
    }

    public static class Meanings
    {
        public static string Result(string export, int result)
        {
            string m;
            if (Description.ExtraResults.TryGetValue(export + " " + result, out m)) return m;
            if (Description.Results.TryGetValue(result, out m)) return m;
            return "result " + result;
        }

        public static string LastStatus(string text)
        {
            if (text == "00") return "success";
            uint v;
            if (text.Length == 6 && text.StartsWith("09") &&
                uint.TryParse(text.Substring(2), NumberStyles.HexNumber, CultureInfo.InvariantCulture, out v))
            {
                string m;
                if (!Description.StatusMeanings.TryGetValue(v, out m) && (v & 0xFFF0) == 0x63C0)
                    m = "wrong PIN, " + (v & 15) + " tries left";
                return "status " + v.ToString("x4") + (m != null ? ": " + m : "");
            }
            if (text.Length == 8 && uint.TryParse(text, NumberStyles.HexNumber, CultureInfo.InvariantCulture, out v))
            {
                string m;
                Description.ProxyMeanings.TryGetValue(v, out m);
                return "code " + text + (m != null ? ": " + m : "");
            }
            return "code " + text;
        }
    }
}
