// Loading the library by path and binding its exports, without DllImport of
// the library itself: mono resolves a DllImport name through the unversioned
// .so only, which the runtime package does not carry.
using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;

namespace Kavro.Skp.Native
{
    public static class Platform
    {
        public static bool IsWindows
        {
            get { return Environment.OSVersion.Platform == PlatformID.Win32NT; }
        }

        // Which form of the exports with an unsigned long fits the platform:
        // "Windows" (uint: unsigned long is 32 bits on Windows x86 and x64) or
        // "Other" (UIntPtr: as wide as a pointer, as C's unsigned long is on
        // LP64 and 32-bit POSIX systems).
        public static string UnsignedLongForm(bool windows)
        {
            return windows ? "Windows" : "Other";
        }

        // The runtime identifier of the NuGet layout: win-x86, win-x64, linux-x64.
        public static string RuntimeId
        {
            get
            {
                if (IsWindows) return IntPtr.Size == 4 ? "win-x86" : "win-x64";
                return IntPtr.Size == 4 ? "linux-x86" : "linux-x64";
            }
        }
    }

    public sealed class NativeLibrary
    {
        public const string EnvLibrary = "KAVRO_SKP_LIBRARY";
        public readonly string Path;
        readonly IntPtr handle;

        NativeLibrary(IntPtr handle, string path)
        {
            this.handle = handle;
            Path = path;
        }

        static readonly Dictionary<string, NativeLibrary> loaded = new Dictionary<string, NativeLibrary>();

        // The library at `path`, else at KAVRO_SKP_LIBRARY, else beside this
        // assembly in runtimes/<rid>/native, else the platform's own search.
        public static NativeLibrary Load(string path)
        {
            string explicitPath = !string.IsNullOrEmpty(path) ? path : Environment.GetEnvironmentVariable(EnvLibrary);
            var names = new List<string>();
            if (!string.IsNullOrEmpty(explicitPath)) names.Add(explicitPath);
            else
            {
                string here = System.IO.Path.GetDirectoryName(typeof(NativeLibrary).Assembly.Location) ?? ".";
                foreach (string root in new[] { here, System.IO.Path.Combine(here, "..", "..") })
                {
                    string native = System.IO.Path.Combine(root, "runtimes", Platform.RuntimeId, "native");
                    foreach (string n in FileNames())
                        if (File.Exists(System.IO.Path.Combine(native, n))) names.Add(System.IO.Path.Combine(native, n));
                }
                names.AddRange(FileNames());
            }
            var tried = new StringBuilder();
            lock (loaded)
            {
                foreach (string name in names)
                {
                    NativeLibrary lib;
                    if (loaded.TryGetValue(name, out lib)) return lib;
                    string why;
                    IntPtr h = Open(name, out why);
                    if (h != IntPtr.Zero)
                    {
                        lib = new NativeLibrary(h, name);
                        loaded[name] = lib;
                        return lib;
                    }
                    if (tried.Length > 0) tried.Append("; ");
                    tried.Append(name).Append(" (").Append(why).Append(")");
                }
            }
            string where = !string.IsNullOrEmpty(path) ? "the path given"
                : !string.IsNullOrEmpty(explicitPath) ? "the file named by " + EnvLibrary
                : "beside the assembly or through the platform's library search";
            throw new DllNotFoundException("cannot load the KAVRO_SKP library from " + where + ": " + tried +
                                           ". Give its path as an argument or in " + EnvLibrary);
        }

        static string[] FileNames()
        {
            if (Platform.IsWindows) return new[] { "KAVRO_SKP.dll" };
            return new[] { "libKAVRO_SKP.so.1", "libKAVRO_SKP.so" };
        }

        public T Bind<T>(string name) where T : class
        {
            IntPtr p = Platform.IsWindows ? Win.GetProcAddress(handle, name) : Posix.Symbol(handle, name);
            if (p == IntPtr.Zero)
                throw new EntryPointNotFoundException(Path + " is not the KAVRO_SKP library: it lacks " + name);
            return (T)(object)Marshal.GetDelegateForFunctionPointer(p, typeof(T));
        }

        static IntPtr Open(string name, out string why)
        {
            why = "";
            if (Platform.IsWindows)
            {
                IntPtr h = Win.LoadLibraryW(name);
                if (h == IntPtr.Zero) why = "error " + Marshal.GetLastWin32Error();
                return h;
            }
            return Posix.Open(name, out why);
        }

        static class Win
        {
            [DllImport("kernel32", CharSet = CharSet.Unicode, SetLastError = true)]
            internal static extern IntPtr LoadLibraryW(string name);
            [DllImport("kernel32", CharSet = CharSet.Ansi, ExactSpelling = true)]
            internal static extern IntPtr GetProcAddress(IntPtr module, string name);
        }

        static class Posix
        {
            const int RTLD_NOW = 2;
            [DllImport("libdl.so.2", EntryPoint = "dlopen")] static extern IntPtr DlOpen2(string file, int mode);
            [DllImport("libdl.so.2", EntryPoint = "dlsym")] static extern IntPtr DlSym2(IntPtr h, string name);
            [DllImport("libdl.so.2", EntryPoint = "dlerror")] static extern IntPtr DlError2();
            [DllImport("libc", EntryPoint = "dlopen")] static extern IntPtr DlOpenC(string file, int mode);
            [DllImport("libc", EntryPoint = "dlsym")] static extern IntPtr DlSymC(IntPtr h, string name);
            [DllImport("libc", EntryPoint = "dlerror")] static extern IntPtr DlErrorC();
            static bool useLibc;

            internal static IntPtr Open(string name, out string why)
            {
                IntPtr h;
                try { h = useLibc ? DlOpenC(name, RTLD_NOW) : DlOpen2(name, RTLD_NOW); }
                catch (DllNotFoundException) { useLibc = true; h = DlOpenC(name, RTLD_NOW); }
                why = "";
                if (h == IntPtr.Zero)
                {
                    IntPtr e = useLibc ? DlErrorC() : DlError2();
                    why = e == IntPtr.Zero ? "not loaded" : Marshal.PtrToStringAnsi(e);
                }
                return h;
            }

            internal static IntPtr Symbol(IntPtr h, string name)
            {
                return useLibc ? DlSymC(h, name) : DlSym2(h, name);
            }
        }
    }

    // Texts cross as NUL-terminated bytes, one byte per character (Latin-1).
    public static class Text
    {
        public static byte[] Encode(string s)
        {
            if (s == null) s = "";
            var b = new byte[s.Length + 1];
            for (int i = 0; i < s.Length; i++)
            {
                char c = s[i];
                if (c == '\0') throw new ArgumentException("a text holds a NUL character");
                if (c > 0xFF) throw new ArgumentException("a text holds a character beyond one byte: U+" + ((int)c).ToString("X4"));
                b[i] = (byte)c;
            }
            return b;
        }

        public static byte[] EncodeBytes(byte[] text)
        {
            var b = new byte[text.Length + 1];
            for (int i = 0; i < text.Length; i++)
            {
                if (text[i] == 0) throw new ArgumentException("a text holds a NUL byte");
                b[i] = text[i];
            }
            return b;
        }

        public static string Decode(byte[] b)
        {
            int n = Array.IndexOf(b, (byte)0);
            if (n < 0) n = b.Length;
            var c = new char[n];
            for (int i = 0; i < n; i++) c[i] = (char)b[i];
            return new string(c);
        }

        public static byte[] Take(byte[] b, int n)
        {
            var r = new byte[Math.Min(n, b.Length)];
            Array.Copy(b, r, r.Length);
            return r;
        }
    }

    public static class Sizes
    {
        public static int Checked(long size)
        {
            if (size < 1 || size > int.MaxValue) throw new ArgumentOutOfRangeException("size", "an output of " + size + " bytes");
            return (int)size;
        }
    }
}
