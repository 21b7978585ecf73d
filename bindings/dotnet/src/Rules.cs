// Reading the invoice form rules table (Rules.g.cs, generated from
// bindings/invoice_rules.json).
using System;
using System.Collections.Generic;

namespace Kavro.Skp
{
    internal static partial class Rules
    {
        static Dictionary<string, object> M(params object[] kv)
        {
            var d = new Dictionary<string, object>();
            for (int i = 0; i + 1 < kv.Length; i += 2) d[(string)kv[i]] = kv[i + 1];
            return d;
        }

        static object[] L(params object[] items)
        {
            return items;
        }

        // The value at a dotted path ("length_rule.base_chars").
        internal static object Get(string path)
        {
            object v = Table;
            foreach (string part in path.Split('.'))
            {
                var d = v as Dictionary<string, object>;
                if (d == null || !d.TryGetValue(part, out v)) return null;
            }
            return v;
        }

        internal static int Int(string path)
        {
            object v = Get(path);
            if (v == null) throw new KeyNotFoundException("invoice rules: " + path);
            return (int)(long)v;
        }

        internal static object[] List(string path)
        {
            return (object[])Get(path) ?? new object[0];
        }

        internal static Dictionary<string, object> Map(string path)
        {
            return (Dictionary<string, object>)Get(path);
        }

        internal static string Str(Dictionary<string, object> d, string key)
        {
            object v;
            return d.TryGetValue(key, out v) ? v as string : null;
        }

        internal static int Int(Dictionary<string, object> d, string key)
        {
            object v;
            return d.TryGetValue(key, out v) && v is long ? (int)(long)v : 0;
        }

        internal static bool Flag(Dictionary<string, object> d, string key)
        {
            object v;
            return d.TryGetValue(key, out v) && v is bool && (bool)v;
        }
    }
}
