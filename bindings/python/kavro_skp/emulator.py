"""skp-emulator for tests: the virtual tax disks and security proxy on free
loopback ports, with a fresh state."""
import os
import shutil
import subprocess
import tempfile
import threading
import time

ENV_EMULATOR = "KAVRO_SKP_EMULATOR"


class Emulator:
    """start() runs skp-emulator (the `executable` argument, else
    KAVRO_SKP_EMULATOR, else skp-emulator on PATH) on port 0 with a fresh
    state and key file in its own folder; bus is its HOST:PORT for
    KAVRO_SKP_DISK_BUS, proxy_host/proxy_port the proxy's, key_file the key
    table for KAVRO_SKP_KEY_FILE; stop() ends it and removes the folder."""

    def __init__(self, executable=None, folder=None, timeout=20.0):
        self.executable = executable or os.environ.get(ENV_EMULATOR) or shutil.which("skp-emulator")
        if not self.executable:
            raise FileNotFoundError("skp-emulator not found: give its path, or set %s, or put it on PATH"
                                    % ENV_EMULATOR)
        self._own_folder = folder is None
        self.folder = folder or tempfile.mkdtemp(prefix="skp-emulator-")
        self.timeout = timeout
        self.process = None
        self.bus = None
        self.proxy_host = None
        self.proxy_port = None
        self.key_file = os.path.join(self.folder, "proxy.key")
        self.state_file = os.path.join(self.folder, "disks.state")

    def start(self):
        self.process = subprocess.Popen(
            [self.executable, "--bus", "127.0.0.1:0", "--proxy", "127.0.0.1:0", "--key-file", self.key_file,
             "--state", self.state_file, "--quiet"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        lines = []

        def read():
            for line in self.process.stdout:
                lines.append(line.strip())
        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        deadline = time.monotonic() + self.timeout
        while time.monotonic() < deadline:
            for line in list(lines):
                if line.startswith("bus "):
                    self.bus = line[4:]
                elif line.startswith("proxy "):
                    host, _, port = line[6:].rpartition(":")
                    self.proxy_host, self.proxy_port = host, int(port)
            if self.bus and self.proxy_port:
                return self
            if self.process.poll() is not None:
                break
            time.sleep(0.02)
        err = self.process.stderr.read() if self.process.poll() is not None else ""
        self.stop()
        raise RuntimeError("skp-emulator did not start: %s %s" % (" | ".join(lines), err.strip()))

    @property
    def environment(self):
        """The settings that point the library at this emulator."""
        return {"KAVRO_SKP_DISK_BUS": self.bus, "KAVRO_SKP_KEY_FILE": self.key_file}

    def stop(self):
        if self.process is not None:
            if self.process.poll() is None:
                self.process.terminate()
                try:
                    self.process.wait(10)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait()
            for f in (self.process.stdout, self.process.stderr):
                if f:
                    f.close()
            self.process = None
        if self._own_folder:
            shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False
