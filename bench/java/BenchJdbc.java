// The JDBC side of the benchmark: Derby's own network client against the same
// server and database as the ODBC side, writing the common CSV.
//
//   java -Duser.timezone=UTC -cp derbyclient.jar:<classes> BenchJdbc --host H --port P --db NAME
//        [--user app --password app] [--server-pid PID] [--csv FILE] [--extra FILE]
//        [--rounds R] [--warmup 1] [--workloads W1,W2,W3,W3L,W6,W7] [--rows N] [--w3-queries N]
//        [--w3l-queries N] [--docs N] [--startup-only]
//
// Workloads: W1 scan WIDE, W2 scan NARROW, W3 prepared point lookups, W3L the same
// lookups with the id as a literal in the statement text (the form the ODBC side
// uses until it has parameters), W4 batched insert, W5 LOB fetch, W6 connect +
// disconnect, W7 scan CLOBT (many rows, each with a small CLOB read with
// getString). Each rep writes one CSV line (header below); --extra receives
// per-rep peak RSS and per-operation latency percentiles.
import java.io.BufferedReader;
import java.io.FileWriter;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.io.PrintWriter;
import java.lang.management.GarbageCollectorMXBean;
import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.math.BigDecimal;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.sql.Blob;
import java.sql.Clob;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;
import java.sql.Timestamp;
import java.time.LocalDateTime;
import java.time.ZoneOffset;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Properties;

public final class BenchJdbc {
    static final String HEADER = "workload,rep,wall_ns,rows,bytes,proc_cpu_ns,thread_cpu_ns,server_cpu_ms,other_cpu_ms,"
        + "gc_count,gc_ms,tcp_bytes_out,tcp_bytes_in,data_segs_out,data_segs_in,probe_before_us,probe_after_us,check";
    static final String EXTRA_HEADER = "workload,rep,peak_rss_kb,lat_p50_ns,lat_p90_ns,lat_p99_ns";

    String host = "127.0.0.1", db = "benchdb", user = "app", password = "app";
    int port = 1527;
    long serverPid = -1;
    int rounds = 10, warmup = 1, rows = 1_000_000, w3Queries = 20_000, w3lQueries = 2_000, docs = 200;
    List<String> workloads = new ArrayList<>(List.of("W1", "W2", "W3", "W3L", "W6", "W7"));
    PrintWriter csv, extra;
    final long myPid = ProcessHandle.current().pid();
    final ThreadMXBean threads = ManagementFactory.getThreadMXBean();
    final com.sun.management.OperatingSystemMXBean os =
        (com.sun.management.OperatingSystemMXBean) ManagementFactory.getOperatingSystemMXBean();
    static final long CLK_TCK = 100;   // USER_HZ on Linux
    Connection conn;                   // the one connection of W1-W5, opened outside all timings
    long[] lastLatencies;

    String url() { return "jdbc:derby://" + host + ":" + port + "/" + db; }

    Connection connect() throws SQLException {
        Properties p = new Properties();
        p.setProperty("user", user);
        p.setProperty("password", password);
        return DriverManager.getConnection(url(), p);
    }

    // ---- counters ---------------------------------------------------------------------------

    /** utime + stime of a process in clock ticks, or -1. */
    static long procTicks(long pid) {
        if (pid <= 0) return -1;
        try {
            String s = Files.readString(Path.of("/proc/" + pid + "/stat"));
            String[] f = s.substring(s.lastIndexOf(')') + 2).split(" ");
            return Long.parseLong(f[11]) + Long.parseLong(f[12]);   // fields 14 and 15
        } catch (IOException | RuntimeException e) {
            return -1;
        }
    }

    /** Busy jiffies of all CPUs: everything but idle and iowait. */
    static long busyTicks() {
        try (BufferedReader r = Files.newBufferedReader(Path.of("/proc/stat"))) {
            String[] f = r.readLine().trim().split("\\s+");
            long sum = 0;
            for (int i = 1; i < f.length && i <= 8; i++) if (i != 4 && i != 5) sum += Long.parseLong(f[i]);
            return sum;
        } catch (IOException | RuntimeException e) {
            return -1;
        }
    }

    /** bytes_sent, bytes_received, data_segs_out, data_segs_in of our socket(s) to the server. */
    long[] tcpCounters() {
        long[] out = new long[4];
        try {
            Process p = new ProcessBuilder("ss", "-tinpH", "state", "established", "( dport = :" + port + " )")
                .redirectErrorStream(true).start();
            String text = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
            p.waitFor();
            boolean ours = false;
            for (String line : text.split("\n")) {
                if (line.isEmpty()) continue;
                if (!Character.isWhitespace(line.charAt(0))) {
                    ours = line.contains("pid=" + myPid + ",");
                    continue;
                }
                if (!ours) continue;
                out[0] += field(line, "bytes_sent:");
                out[1] += field(line, "bytes_received:");
                out[2] += field(line, "data_segs_out:");
                out[3] += field(line, "data_segs_in:");
            }
        } catch (IOException | InterruptedException e) {
            Arrays.fill(out, -1);
        }
        return out;
    }

    static long field(String line, String key) {
        int i = line.indexOf(key);
        if (i < 0) return 0;
        i += key.length();
        int j = i;
        while (j < line.length() && Character.isDigit(line.charAt(j))) j++;
        return j > i ? Long.parseLong(line.substring(i, j)) : 0;
    }

    long gcCount() {
        long n = 0;
        for (GarbageCollectorMXBean b : ManagementFactory.getGarbageCollectorMXBeans()) n += Math.max(b.getCollectionCount(), 0);
        return n;
    }

    long gcMs() {
        long n = 0;
        for (GarbageCollectorMXBean b : ManagementFactory.getGarbageCollectorMXBeans()) n += Math.max(b.getCollectionTime(), 0);
        return n;
    }

    /** Mean loopback round trip in microseconds over 2000 one-byte exchanges. */
    static double probe() {
        try (ServerSocket ss = new ServerSocket(0, 1, InetAddress.getLoopbackAddress())) {
            Thread echo = new Thread(() -> {
                try (Socket s = ss.accept()) {
                    s.setTcpNoDelay(true);
                    InputStream in = s.getInputStream();
                    OutputStream out = s.getOutputStream();
                    int b;
                    while ((b = in.read()) >= 0) out.write(b);
                } catch (IOException ignored) {
                }
            });
            echo.setDaemon(true);
            echo.start();
            try (Socket c = new Socket(InetAddress.getLoopbackAddress(), ss.getLocalPort())) {
                c.setTcpNoDelay(true);
                InputStream in = c.getInputStream();
                OutputStream out = c.getOutputStream();
                for (int i = 0; i < 100; i++) { out.write(1); in.read(); }
                long t0 = System.nanoTime();
                for (int i = 0; i < 2000; i++) { out.write(1); if (in.read() < 0) return -1; }
                return (System.nanoTime() - t0) / 2000.0 / 1000.0;
            }
        } catch (IOException e) {
            return -1;
        }
    }

    static long peakRssKb() {
        try {
            for (String l : Files.readAllLines(Path.of("/proc/self/status")))
                if (l.startsWith("VmHWM:")) return Long.parseLong(l.replaceAll("[^0-9]", ""));
        } catch (IOException | RuntimeException ignored) {
        }
        return -1;
    }

    static void resetPeakRss() {
        try { Files.writeString(Path.of("/proc/self/clear_refs"), "5"); } catch (IOException ignored) { }
    }

    // ---- workloads --------------------------------------------------------------------------

    interface Body { String run(long[] rowsOut) throws Exception; }

    static final class W1Sum {
        long rows, id, n, namelen, cents, ratioU, tsS, tsMs, notes, notelen;
        void add(ResultSet rs) throws SQLException {
            int i = rs.getInt(1);
            long nn = rs.getLong(2);
            String name = rs.getString(3);
            BigDecimal amount = rs.getBigDecimal(4);
            double ratio = rs.getDouble(5);
            Timestamp ts = rs.getTimestamp(6);
            String note = rs.getString(7);
            rows++;
            id += i;
            n += nn;
            if (name != null) namelen += name.length();
            if (amount != null) cents += amount.movePointRight(2).longValue();
            ratioU += (long) Math.floor(ratio * 1e6);
            if (ts != null) {
                LocalDateTime t = ts.toLocalDateTime();
                tsS += t.toEpochSecond(ZoneOffset.UTC);
                tsMs += t.getNano() / 1_000_000;
            }
            if (note != null) { notes++; notelen += note.length(); }
        }
        String w1() {
            return "rows=" + rows + " id=" + id + " n=" + n + " namelen=" + namelen + " cents=" + cents + " ratio_u="
                + ratioU + " ts_s=" + tsS + " ts_ms=" + tsMs + " notes=" + notes + " notelen=" + notelen;
        }
        String w3() { return "rows=" + rows + " id=" + id + " n=" + n; }
    }

    String w1(long[] rowsOut) throws SQLException {
        W1Sum s = new W1Sum();
        try (Statement st = conn.createStatement();
             ResultSet rs = st.executeQuery("SELECT ID, N, NAME, AMOUNT, RATIO, CREATED, NOTE FROM WIDE")) {
            while (rs.next()) s.add(rs);
        }
        rowsOut[0] = s.rows;
        return s.w1();
    }

    String w2(long[] rowsOut) throws SQLException {
        long r = 0, id = 0, v = 0;
        try (Statement st = conn.createStatement(); ResultSet rs = st.executeQuery("SELECT ID, V FROM NARROW")) {
            while (rs.next()) { r++; id += rs.getInt(1); v += rs.getInt(2); }
        }
        rowsOut[0] = r;
        return "rows=" + r + " id=" + id + " v=" + v;
    }

    String w3(long[] rowsOut) throws SQLException {
        int[] ids = BenchData.w3Ids(w3Queries, rows);
        long[] lat = new long[ids.length];
        W1Sum s = new W1Sum();
        try (PreparedStatement ps = conn.prepareStatement("SELECT * FROM WIDE WHERE ID = ?")) {
            for (int q = 0; q < ids.length; q++) {
                long t0 = System.nanoTime();
                ps.setInt(1, ids[q]);
                try (ResultSet rs = ps.executeQuery()) {
                    if (rs.next()) s.add(rs);
                }
                lat[q] = System.nanoTime() - t0;
            }
        }
        lastLatencies = lat;
        rowsOut[0] = s.rows;
        return s.w3();
    }

    /** W3 with the id as a literal: one statement text per id, compiled by the server each time. */
    String w3l(long[] rowsOut) throws SQLException {
        int[] ids = BenchData.w3Ids(w3lQueries, rows);
        long[] lat = new long[ids.length];
        W1Sum s = new W1Sum();
        try (Statement st = conn.createStatement()) {
            for (int q = 0; q < ids.length; q++) {
                long t0 = System.nanoTime();
                try (ResultSet rs = st.executeQuery("SELECT * FROM WIDE WHERE ID = " + ids[q])) {
                    if (rs.next()) s.add(rs);
                }
                lat[q] = System.nanoTime() - t0;
            }
        }
        lastLatencies = lat;
        rowsOut[0] = s.rows;
        return s.w3();
    }

    void w4Setup() throws SQLException {
        try (Statement st = conn.createStatement()) {
            try { st.executeUpdate("DROP TABLE NARROW_W4"); } catch (SQLException ignored) { }
            st.executeUpdate("CREATE TABLE NARROW_W4 (ID INT PRIMARY KEY, V INT)");
        }
        conn.setAutoCommit(false);
    }

    String w4(long[] rowsOut) throws SQLException {
        try (PreparedStatement ps = conn.prepareStatement("INSERT INTO NARROW_W4 (ID, V) VALUES (?, ?)")) {
            for (int i = 1; i <= 100_000; i++) {
                ps.setInt(1, i);
                ps.setInt(2, BenchData.narrowV(i));
                ps.addBatch();
                if (i % 1000 == 0) ps.executeBatch();
            }
        }
        conn.commit();
        rowsOut[0] = 100_000;
        return null;
    }

    String w4Verify() throws SQLException {
        conn.setAutoCommit(true);
        try (Statement st = conn.createStatement(); ResultSet rs = st.executeQuery(
                "SELECT COUNT(*), SUM(CAST(ID AS BIGINT)), SUM(CAST(V AS BIGINT)) FROM NARROW_W4")) {
            rs.next();
            return "rows=" + rs.getLong(1) + " id=" + rs.getLong(2) + " v=" + rs.getLong(3);
        }
    }

    long w5Bytes;

    String w5(long[] rowsOut) throws SQLException {
        long r = 0, id = 0, chars = 0, bytes = 0, cs = 0, bs = 0;
        try (Statement st = conn.createStatement(); ResultSet rs = st.executeQuery("SELECT ID, BODY, IMG FROM DOCS")) {
            while (rs.next()) {
                r++;
                id += rs.getInt(1);
                String body = rs.getString(2);
                byte[] img = rs.getBytes(3);
                chars += body.length();
                bytes += img.length;
                for (int k = 0; k < body.length(); k += 64) cs += body.charAt(k);
                for (int k = 0; k < img.length; k += 64) bs += img[k] & 0xFF;
            }
        }
        rowsOut[0] = r;
        w5Bytes = chars + bytes;
        return "rows=" + r + " id=" + id + " clob_chars=" + chars + " blob_bytes=" + bytes + " clob_sample=" + cs
            + " blob_sample=" + bs;
    }

    String w6(long[] rowsOut) throws SQLException {
        long[] lat = new long[200];
        for (int i = 0; i < 200; i++) {
            long t0 = System.nanoTime();
            Connection c = connect();
            c.close();
            lat[i] = System.nanoTime() - t0;
        }
        lastLatencies = lat;
        rowsOut[0] = 200;
        return "connections=200";
    }

    /** W7: every column of every CLOBT row, the CLOB as a whole String. */
    String w7(long[] rowsOut) throws SQLException {
        long r = 0, id = 0, namelen = 0, cents = 0, tsS = 0, tsMs = 0, chars = 0, sample = 0;
        try (Statement st = conn.createStatement();
             ResultSet rs = st.executeQuery("SELECT ID, NAME, AMOUNT, TS, BODY FROM CLOBT ORDER BY ID")) {
            while (rs.next()) {
                int i = rs.getInt(1);
                String name = rs.getString(2);
                BigDecimal amount = rs.getBigDecimal(3);
                Timestamp ts = rs.getTimestamp(4);
                String body = rs.getString(5);
                r++;
                id += i;
                if (name != null) namelen += name.length();
                if (amount != null) cents += amount.movePointRight(2).longValue();
                if (ts != null) {
                    LocalDateTime t = ts.toLocalDateTime();
                    tsS += t.toEpochSecond(ZoneOffset.UTC);
                    tsMs += t.getNano() / 1_000_000;
                }
                if (body != null) {
                    chars += body.length();
                    for (int k = 0; k < body.length(); k += 64) sample += body.charAt(k);
                }
            }
        }
        rowsOut[0] = r;
        return BenchData.w7Check(r, id, namelen, cents, tsS, tsMs, chars, sample);
    }

    // ---- one rep ----------------------------------------------------------------------------

    void rep(String w, int rep, boolean record) throws Exception {
        if (w.equals("W4")) w4Setup();
        lastLatencies = null;
        w5Bytes = 0;
        System.gc();
        double probeBefore = probe();
        boolean tcp = !w.equals("W6");
        long[] tcp0 = tcp ? tcpCounters() : null;
        long srv0 = procTicks(serverPid), busy0 = busyTicks(), gcn0 = gcCount(), gcm0 = gcMs();
        resetPeakRss();
        long[] rowsOut = new long[1];
        long p0 = os.getProcessCpuTime(), th0 = threads.getCurrentThreadCpuTime();
        long t0 = System.nanoTime();
        String check;
        switch (w) {
            case "W1": check = w1(rowsOut); break;
            case "W2": check = w2(rowsOut); break;
            case "W3": check = w3(rowsOut); break;
            case "W3L": check = w3l(rowsOut); break;
            case "W4": check = w4(rowsOut); break;
            case "W5": check = w5(rowsOut); break;
            case "W6": check = w6(rowsOut); break;
            case "W7": check = w7(rowsOut); break;
            default: throw new IllegalArgumentException("unknown workload " + w);
        }
        long wall = System.nanoTime() - t0;
        long th1 = threads.getCurrentThreadCpuTime(), p1 = os.getProcessCpuTime();
        long srv1 = procTicks(serverPid), busy1 = busyTicks(), gcn1 = gcCount(), gcm1 = gcMs();
        long rss = peakRssKb();
        long[] tcp1 = tcp ? tcpCounters() : null;
        if (w.equals("W4")) check = w4Verify();
        double probeAfter = probe();
        if (!record) return;
        long procNs = p1 - p0;
        long serverMs = srv0 >= 0 && srv1 >= 0 ? (srv1 - srv0) * 1000 / CLK_TCK : -1;
        long otherMs = busy0 >= 0 && busy1 >= 0
            ? (busy1 - busy0) * 1000 / CLK_TCK - procNs / 1_000_000 - Math.max(serverMs, 0) : -1;
        StringBuilder b = new StringBuilder();
        b.append(w).append(',').append(rep).append(',').append(wall).append(',').append(rowsOut[0]).append(',')
            .append(w5Bytes).append(',').append(procNs).append(',').append(th1 - th0).append(',').append(serverMs)
            .append(',').append(otherMs).append(',').append(gcn1 - gcn0).append(',').append(gcm1 - gcm0);
        for (int i = 0; i < 4; i++) b.append(',').append(tcp ? tcp1[i] - tcp0[i] : -1);
        b.append(',').append(String.format("%.2f", probeBefore)).append(',').append(String.format("%.2f", probeAfter));
        b.append(',').append(check);
        csv.println(b);
        csv.flush();
        if (extra != null) {
            long p50 = -1, p90 = -1, p99 = -1;
            if (lastLatencies != null && lastLatencies.length > 0) {
                long[] l = lastLatencies.clone();
                Arrays.sort(l);
                p50 = l[(int) ((l.length - 1) * 0.50)];
                p90 = l[(int) ((l.length - 1) * 0.90)];
                p99 = l[(int) ((l.length - 1) * 0.99)];
            }
            extra.println(w + "," + rep + "," + rss + "," + p50 + "," + p90 + "," + p99);
            extra.flush();
        }
        System.out.printf("jdbc %-4s rep %2d  wall %9.3f ms  cpu %9.3f ms  server %6d ms  rt %6d  %s%n", w, rep,
            wall / 1e6, procNs / 1e6, serverMs, tcp ? tcp1[2] - tcp0[2] : -1, check);
        System.out.flush();
    }

    void run() throws Exception {
        conn = connect();
        for (int r = 0; r < warmup; r++)
            for (String w : workloads) rep(w, -1, false);
        for (int r = 1; r <= rounds; r++)
            for (String w : workloads) rep(w, r, true);
        conn.close();
    }

    /** Start-up only: load the driver, connect, VALUES 1, one row, disconnect. */
    void startupOnly() throws SQLException {
        try (Connection c = connect(); Statement st = c.createStatement(); ResultSet rs = st.executeQuery("VALUES 1")) {
            if (!rs.next() || rs.getInt(1) != 1) throw new SQLException("VALUES 1 returned no 1");
        }
    }

    public static void main(String[] args) throws Exception {
        BenchJdbc b = new BenchJdbc();
        String csvPath = null, extraPath = null;
        boolean startup = false;
        for (int i = 0; i < args.length; i++) {
            switch (args[i]) {
                case "--host": b.host = args[++i]; break;
                case "--port": b.port = Integer.parseInt(args[++i]); break;
                case "--db": b.db = args[++i]; break;
                case "--user": b.user = args[++i]; break;
                case "--password": b.password = args[++i]; break;
                case "--server-pid": b.serverPid = Long.parseLong(args[++i]); break;
                case "--csv": csvPath = args[++i]; break;
                case "--extra": extraPath = args[++i]; break;
                case "--rounds": b.rounds = Integer.parseInt(args[++i]); break;
                case "--warmup": b.warmup = Integer.parseInt(args[++i]); break;
                case "--workloads": b.workloads = new ArrayList<>(Arrays.asList(args[++i].split(","))); break;
                case "--rows": b.rows = Integer.parseInt(args[++i]); break;
                case "--w3-queries": b.w3Queries = Integer.parseInt(args[++i]); break;
                case "--w3l-queries": b.w3lQueries = Integer.parseInt(args[++i]); break;
                case "--docs": b.docs = Integer.parseInt(args[++i]); break;
                case "--startup-only": startup = true; break;
                default: System.err.println("BenchJdbc: unknown argument " + args[i]); System.exit(2);
            }
        }
        if (startup) { b.startupOnly(); return; }
        for (String w : b.workloads)
            if (!List.of("W1", "W2", "W3", "W3L", "W4", "W5", "W6", "W7").contains(w)) {
                System.err.println("BenchJdbc: unknown workload " + w);
                System.exit(2);
            }
        b.csv = csvPath == null ? new PrintWriter(System.out) : new PrintWriter(new FileWriter(csvPath));
        b.csv.println(HEADER);
        if (extraPath != null) { b.extra = new PrintWriter(new FileWriter(extraPath)); b.extra.println(EXTRA_HEADER); }
        try {
            b.run();
        } finally {
            b.csv.flush();
            if (csvPath != null) b.csv.close();
            if (b.extra != null) b.extra.close();
        }
    }
}
