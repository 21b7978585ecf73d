// skp-emulator for tests: the virtual tax disks and security proxy on free
// loopback ports, with a fresh state in a folder of its own.
using System;
using System.Diagnostics;
using System.IO;
using System.Threading;

namespace Kavro.Skp
{
    public sealed class Emulator : IDisposable
    {
        public const string EnvEmulator = "KAVRO_SKP_EMULATOR";
        public readonly string Executable, Folder, KeyFile, StateFile;
        public string Bus { get; private set; }          // HOST:PORT for KAVRO_SKP_DISK_BUS
        public string ProxyHost { get; private set; }
        public int ProxyPort { get; private set; }
        Process process;

        // executable: the argument, else KAVRO_SKP_EMULATOR, else skp-emulator on PATH.
        public Emulator(string executable = null)
        {
            Executable = executable ?? Environment.GetEnvironmentVariable(EnvEmulator) ?? "skp-emulator";
            Folder = Path.Combine(Path.GetTempPath(), "skp-emulator-" + Guid.NewGuid().ToString("N"));
            KeyFile = Path.Combine(Folder, "proxy.key");
            StateFile = Path.Combine(Folder, "disks.state");
        }

        public static Emulator StartNew(string executable = null)
        {
            var e = new Emulator(executable);
            e.Start();
            return e;
        }

        public void Start()
        {
            Directory.CreateDirectory(Folder);
            var info = new ProcessStartInfo(Executable,
                "--bus 127.0.0.1:0 --proxy 127.0.0.1:0 --key-file \"" + KeyFile + "\" --state \"" + StateFile + "\" --quiet")
            {
                UseShellExecute = false, RedirectStandardOutput = true, RedirectStandardError = true, RedirectStandardInput = true,
            };
            try
            {
                process = Process.Start(info);
            }
            catch (Exception e)
            {
                Stop();
                throw new FileNotFoundException("cannot run skp-emulator (" + Executable + "): " + e.Message +
                                                "; give its path, or set " + EnvEmulator, e);
            }
            var lines = new System.Collections.Concurrent.ConcurrentQueue<string>();
            process.OutputDataReceived += (s, a) => { if (a.Data != null) lines.Enqueue(a.Data.Trim()); };
            process.BeginOutputReadLine();
            var deadline = DateTime.UtcNow.AddSeconds(20);
            while (DateTime.UtcNow < deadline)
            {
                string line;
                while (lines.TryDequeue(out line))
                {
                    if (line.StartsWith("bus ")) Bus = line.Substring(4);
                    else if (line.StartsWith("proxy "))
                    {
                        string hp = line.Substring(6);
                        int colon = hp.LastIndexOf(':');
                        ProxyHost = hp.Substring(0, colon);
                        ProxyPort = int.Parse(hp.Substring(colon + 1));
                    }
                }
                if (Bus != null && ProxyPort != 0) return;
                if (process.HasExited) break;
                Thread.Sleep(20);
            }
            string err = process.HasExited ? process.StandardError.ReadToEnd() : "";
            Stop();
            throw new InvalidOperationException("skp-emulator did not start: " + err.Trim());
        }

        // Points the library of this process at the emulator (the settings are
        // read at every discovery and by TC_SetAddr).
        public void SetEnvironment()
        {
            Environment.SetEnvironmentVariable("KAVRO_SKP_DISK_BUS", Bus);
            Environment.SetEnvironmentVariable("KAVRO_SKP_KEY_FILE", KeyFile);
        }

        public void Stop()
        {
            if (process != null)
            {
                try
                {
                    if (!process.HasExited)
                    {
                        process.StandardInput.Close();
                        process.Kill();
                        process.WaitForExit(10000);
                    }
                }
                catch (InvalidOperationException)
                {
                }
                process.Dispose();
                process = null;
            }
            try { if (Directory.Exists(Folder)) Directory.Delete(Folder, true); } catch (IOException) { }
        }

        public void Dispose() { Stop(); }
    }
}
