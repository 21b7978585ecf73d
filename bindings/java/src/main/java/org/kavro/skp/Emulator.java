package org.kavro.skp;

import com.sun.jna.Library;
import com.sun.jna.Native;
import com.sun.jna.Platform;
import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.Comparator;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;

/** skp-emulator for tests: the virtual tax disks and security proxy on free
 *  loopback ports, with a fresh state in a folder of its own. */
public final class Emulator implements AutoCloseable {
    public static final String ENV_EMULATOR = "KAVRO_SKP_EMULATOR";
    public final String executable;
    private Path folder;
    private Process process;
    private String bus, proxyHost;
    private int proxyPort;

    /** executable: the argument, else KAVRO_SKP_EMULATOR, else skp-emulator on PATH. */
    public Emulator(String executable) {
        String e = executable != null ? executable : System.getenv(ENV_EMULATOR);
        this.executable = e != null ? e : "skp-emulator";
    }

    public static Emulator startNew() throws IOException {
        Emulator e = new Emulator(null);
        e.start();
        return e;
    }

    public String bus() { return bus; }
    public String proxyHost() { return proxyHost; }
    public int proxyPort() { return proxyPort; }
    public String keyFile() { return folder.resolve("proxy.key").toString(); }

    public void start() throws IOException {
        folder = Files.createTempDirectory("skp-emulator-");
        ProcessBuilder pb = new ProcessBuilder(executable, "--bus", "127.0.0.1:0", "--proxy", "127.0.0.1:0", "--key-file", keyFile(),
                                               "--state", folder.resolve("disks.state").toString(), "--quiet");
        pb.redirectError(ProcessBuilder.Redirect.DISCARD);
        try {
            process = pb.start();
        } catch (IOException e) {
            stop();
            throw new IOException("cannot run skp-emulator (" + executable + "): " + e.getMessage() + "; give its path, or set " + ENV_EMULATOR, e);
        }
        BlockingQueue<String> lines = new LinkedBlockingQueue<>();
        Thread reader = new Thread(() -> {
            try (BufferedReader r = new BufferedReader(new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8))) {
                for (String l; (l = r.readLine()) != null;) lines.add(l.trim());
            } catch (IOException e) {
                // the emulator ended
            }
        });
        reader.setDaemon(true);
        reader.start();
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(20);
        try {
            while (System.nanoTime() < deadline) {
                String l = lines.poll(20, TimeUnit.MILLISECONDS);
                if (l != null && l.startsWith("bus ")) bus = l.substring(4);
                else if (l != null && l.startsWith("proxy ")) {
                    String hp = l.substring(6);
                    int colon = hp.lastIndexOf(':');
                    proxyHost = hp.substring(0, colon);
                    proxyPort = Integer.parseInt(hp.substring(colon + 1));
                }
                if (bus != null && proxyPort != 0) return;
                if (l == null && !process.isAlive()) break;
            }
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        stop();
        throw new IOException("skp-emulator did not start");
    }

    interface CLibrary extends Library {
        int setenv(String name, String value, int overwrite);
        int _putenv_s(String name, String value);
    }

    /** Sets a variable in this process's own environment, where the library
     *  reads it (Java's System.getenv does not see the change). */
    public static void setNativeEnvironment(String name, String value) {
        if (Platform.isWindows()) Native.load("msvcrt", CLibrary.class)._putenv_s(name, value);
        else Native.load("c", CLibrary.class).setenv(name, value, 1);
    }

    /** Points the library of this process at the emulator. */
    public void setEnvironment() {
        setNativeEnvironment("KAVRO_SKP_DISK_BUS", bus);
        setNativeEnvironment("KAVRO_SKP_KEY_FILE", keyFile());
    }

    public void stop() {
        if (process != null) {
            process.destroy();
            try {
                if (!process.waitFor(10, TimeUnit.SECONDS)) process.destroyForcibly().waitFor();
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            process = null;
        }
        if (folder != null) {
            try (Stream<Path> s = Files.walk(folder)) {
                s.sorted(Comparator.reverseOrder()).map(Path::toFile).forEach(File::delete);
            } catch (IOException e) {
                // left for the system's temporary folder cleaning
            }
            folder = null;
        }
    }

    @Override public void close() { stop(); }

    @Override public String toString() { return "Emulator(bus " + bus + ", proxy " + proxyHost + ":" + proxyPort + ", " + Arrays.asList(executable) + ")"; }
}
