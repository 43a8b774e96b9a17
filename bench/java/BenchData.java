// Generates the benchmark tables WIDE, NARROW, DOCS and CLOBT, loads them into a
// Derby database through Derby's network client (or embedded, with an embedded
// URL), and writes the expected checksums of the read workloads.
//
//   java -Duser.timezone=UTC -cp derbyclient.jar:<classes> BenchData
//        --url jdbc:derby://127.0.0.1:PORT/benchdb [--user app --password app]
//        [--rows 1000000] [--docs 200] [--clob-rows 5000] [--w3-queries 20000] [--w3l-queries N]
//        [--expected FILE] [--force]
//
// The data is a pure function of the row id (SplitMix64 seeded with the id), so
// a database that holds the complete tables for the same sizes and generator
// version is reused as it is. CLOBT (W7) is checked and loaded on its own, so
// adding it to an existing database does not reload the big tables.
import java.math.BigDecimal;
import java.sql.Connection;
import java.sql.DatabaseMetaData;
import java.sql.DriverManager;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;
import java.sql.Timestamp;
import java.time.LocalDateTime;
import java.time.ZoneOffset;
import java.io.FileWriter;
import java.io.IOException;
import java.io.PrintWriter;
import java.util.Properties;

public final class BenchData {
    /** Bumped whenever the generated content changes; stored in BENCH_META. */
    static final int GENERATOR_VERSION = 1;

    static final int DOC_LENGTH = 102_400;
    static final long TS_BASE = 946_684_800L;      // 2000-01-01T00:00:00Z
    static final long TS_RANGE = 788_918_400L;     // 9131 days: up to the end of 2024
    static final long W3_SEED = 20240611L;
    /** Bumped whenever the content of CLOBT changes; stored in BENCH_META_CLOBT. */
    static final int CLOBT_VERSION = 1;

    /** SplitMix64, the generator of every value in the tables. */
    static final class SplitMix64 {
        long s;
        SplitMix64(long seed) { s = seed; }
        long next() {
            s += 0x9E3779B97F4A7C15L;
            long z = s;
            z = (z ^ (z >>> 30)) * 0xBF58476D1CE4E5B9L;
            z = (z ^ (z >>> 27)) * 0x94D049BB133111EBL;
            return z ^ (z >>> 31);
        }
        long below(long bound) { return Long.remainderUnsigned(next(), bound); }
        double unit() { return (next() >>> 11) * 0x1.0p-53; }
        /** Lower-case ASCII letters, ten per draw. */
        String text(int len) {
            char[] c = new char[len];
            long z = 0;
            for (int i = 0; i < len; i++) {
                if (i % 10 == 0) z = next();
                c[i] = (char) ('a' + (int) Long.remainderUnsigned(z, 26));
                z = Long.divideUnsigned(z, 26);
            }
            return new String(c);
        }
    }

    /** One WIDE row. AMOUNT is held in cents; CREATED as UTC epoch seconds plus milliseconds. */
    static final class WideRow {
        int id;
        long n;
        String name;
        long cents;
        double ratio;
        long epochSeconds;
        int millis;
        String note;      // null for about half the rows

        static WideRow of(int id) {
            WideRow w = new WideRow();
            SplitMix64 r = new SplitMix64(id);
            w.id = id;
            w.n = r.next();
            int nameLen = 8 + (int) r.below(33);
            w.name = r.text(nameLen);
            w.cents = r.below(200_000_000_001L) - 100_000_000_000L;
            w.ratio = r.unit() * 1000.0;
            w.epochSeconds = TS_BASE + r.below(TS_RANGE);
            w.millis = (int) r.below(1000);
            boolean hasNote = (r.next() & 1) != 0;
            w.note = hasNote ? r.text(20 + (int) r.below(181)) : null;
            return w;
        }

        BigDecimal amount() { return BigDecimal.valueOf(cents, 2); }

        Timestamp created() {
            LocalDateTime t = LocalDateTime.ofEpochSecond(epochSeconds, millis * 1_000_000, ZoneOffset.UTC);
            return Timestamp.valueOf(t);
        }
    }

    static int narrowV(int id) { return (int) ((long) id * 7919L % 1_000_003L); }

    /** DOCS row `id`: BODY printable ASCII, IMG arbitrary bytes, both DOC_LENGTH long. */
    static String docBody(int id) {
        SplitMix64 r = new SplitMix64(0x444F4353L ^ id);
        char[] c = new char[DOC_LENGTH];
        long z = 0;
        for (int i = 0; i < DOC_LENGTH; i++) {
            if (i % 8 == 0) z = r.next();
            c[i] = (char) (32 + (int) Long.remainderUnsigned(z & 0xFF, 95));
            z >>>= 8;
        }
        return new String(c);
    }

    static byte[] docImage(int id) {
        SplitMix64 r = new SplitMix64(0x494D47L ^ ((long) id << 20));
        byte[] b = new byte[DOC_LENGTH];
        for (int i = 0; i < DOC_LENGTH; i += 8) {
            long z = r.next();
            for (int k = 0; k < 8 && i + k < DOC_LENGTH; k++) b[i + k] = (byte) (z >>> (8 * k));
        }
        return b;
    }

    /** One CLOBT row (W7): many rows, each with a small CLOB that is partly non-ASCII. */
    static final class ClobRow {
        int id;
        String name;      // ASCII, 10 to 60 letters
        long cents;       // -10,000,000.00 to 10,000,000.00
        long epochSeconds;
        int millis;
        String body;

        static ClobRow of(int id) {
            ClobRow c = new ClobRow();
            SplitMix64 r = new SplitMix64(0x434C4F42_00000000L + id);
            c.id = id;
            c.name = r.text(10 + (int) r.below(51));
            c.cents = r.below(2_000_000_001L) - 1_000_000_000L;
            c.epochSeconds = TS_BASE + r.below(TS_RANGE);
            c.millis = (int) r.below(1000);
            c.body = clobBody(id);
            return c;
        }

        BigDecimal amount() { return BigDecimal.valueOf(cents, 2); }

        Timestamp ts() {
            return Timestamp.valueOf(LocalDateTime.ofEpochSecond(epochSeconds, millis * 1_000_000, ZoneOffset.UTC));
        }
    }

    /** BODY of CLOBT row `id`: 100 + (id * 7919 mod 3901) characters. */
    static int clobLength(int id) { return 100 + (int) ((long) id * 7919L % 3901L); }

    /**
     * Lower-case letters and blanks; in three rows out of four also 'é' (U+00E9, two
     * bytes in UTF-8) and '€' (U+20AC, three bytes) at fixed strides, so that the
     * character count and the UTF-8 byte count of a value differ. Every fourth row
     * is pure ASCII.
     */
    static String clobBody(int id) {
        int len = clobLength(id);
        boolean mixed = id % 4 != 0;
        char[] c = new char[len];
        for (int k = 0; k < len; k++) {
            if (mixed && (k * 3 + id) % 113 == 5) c[k] = '\u20AC';
            else if (mixed && (k + id) % 41 == 7) c[k] = '\u00E9';
            else if ((k + id) % 11 == 0) c[k] = ' ';
            else c[k] = (char) ('a' + (k * 31 + id * 17) % 26);
        }
        return new String(c);
    }

    /** The W3 lookup ids: the same sequence in every rep and in both clients. */
    static int[] w3Ids(int count, int rows) {
        SplitMix64 r = new SplitMix64(W3_SEED);
        int[] ids = new int[count];
        for (int i = 0; i < count; i++) ids[i] = 1 + (int) Long.remainderUnsigned(r.next(), rows);
        return ids;
    }

    // ---- checksums, computed from the generator alone --------------------------------------

    static String w1Expected(int rows) {
        long id = 0, n = 0, namelen = 0, cents = 0, ratioU = 0, tsS = 0, tsMs = 0, notes = 0, notelen = 0;
        for (int i = 1; i <= rows; i++) {
            WideRow w = WideRow.of(i);
            id += i;
            n += w.n;
            namelen += w.name.length();
            cents += w.cents;
            ratioU += (long) Math.floor(w.ratio * 1e6);
            tsS += w.epochSeconds;
            tsMs += w.millis;
            if (w.note != null) { notes++; notelen += w.note.length(); }
        }
        return "rows=" + rows + " id=" + id + " n=" + n + " namelen=" + namelen + " cents=" + cents
            + " ratio_u=" + ratioU + " ts_s=" + tsS + " ts_ms=" + tsMs + " notes=" + notes + " notelen=" + notelen;
    }

    static String w2Expected(int rows) {
        long id = 0, v = 0;
        for (int i = 1; i <= rows; i++) { id += i; v += narrowV(i); }
        return "rows=" + rows + " id=" + id + " v=" + v;
    }

    static String w3Expected(int queries, int rows) {
        long id = 0, n = 0;
        for (int q : w3Ids(queries, rows)) { id += q; n += WideRow.of(q).n; }
        return "rows=" + queries + " id=" + id + " n=" + n;
    }

    static String w4Expected(int rows) {
        long id = 0, v = 0;
        for (int i = 1; i <= rows; i++) { id += i; v += narrowV(i); }
        return "rows=" + rows + " id=" + id + " v=" + v;
    }

    static String w5Expected(int docs) {
        long id = 0, chars = 0, bytes = 0, cs = 0, bs = 0;
        for (int i = 1; i <= docs; i++) {
            String body = docBody(i);
            byte[] img = docImage(i);
            id += i;
            chars += body.length();
            bytes += img.length;
            for (int k = 0; k < body.length(); k += 64) cs += body.charAt(k);
            for (int k = 0; k < img.length; k += 64) bs += img[k] & 0xFF;
        }
        return "rows=" + docs + " id=" + id + " clob_chars=" + chars + " blob_bytes=" + bytes
            + " clob_sample=" + cs + " blob_sample=" + bs;
    }

    static String w7Expected(int rows) {
        long id = 0, namelen = 0, cents = 0, tsS = 0, tsMs = 0, chars = 0, sample = 0;
        for (int i = 1; i <= rows; i++) {
            ClobRow c = ClobRow.of(i);
            id += i;
            namelen += c.name.length();
            cents += c.cents;
            tsS += c.epochSeconds;
            tsMs += c.millis;
            chars += c.body.length();
            for (int k = 0; k < c.body.length(); k += 64) sample += c.body.charAt(k);
        }
        return w7Check(rows, id, namelen, cents, tsS, tsMs, chars, sample);
    }

    /** The W7 checksum text; BenchJdbc and odbc_bench print the same. */
    static String w7Check(long rows, long id, long namelen, long cents, long tsS, long tsMs, long chars, long sample) {
        return "rows=" + rows + " id=" + id + " namelen=" + namelen + " cents=" + cents + " ts_s=" + tsS + " ts_ms="
            + tsMs + " body_chars=" + chars + " body_sample=" + sample;
    }

    // ---- loading --------------------------------------------------------------------------

    static boolean tableExists(Connection c, String name) throws SQLException {
        DatabaseMetaData md = c.getMetaData();
        try (ResultSet rs = md.getTables(null, null, name, new String[] {"TABLE"})) {
            return rs.next();
        }
    }

    static void dropIfExists(Connection c, String name) throws SQLException {
        if (!tableExists(c, name)) return;
        try (Statement s = c.createStatement()) { s.executeUpdate("DROP TABLE " + name); }
        c.commit();
    }

    static long count(Connection c, String table) throws SQLException {
        try (Statement s = c.createStatement(); ResultSet rs = s.executeQuery("SELECT COUNT(*) FROM " + table)) {
            rs.next();
            return rs.getLong(1);
        }
    }

    /** True when BENCH_META records a complete load with these sizes and this generator. */
    static boolean complete(Connection c, int rows, int docs) throws SQLException {
        if (!tableExists(c, "BENCH_META")) return false;
        try (Statement s = c.createStatement();
             ResultSet rs = s.executeQuery("SELECT GEN_VERSION, WIDE_ROWS, NARROW_ROWS, DOCS_ROWS FROM BENCH_META")) {
            if (!rs.next()) return false;
            if (rs.getInt(1) != GENERATOR_VERSION || rs.getInt(2) != rows || rs.getInt(3) != rows
                || rs.getInt(4) != docs) return false;
        }
        for (String t : new String[] {"WIDE", "NARROW", "DOCS"}) if (!tableExists(c, t)) return false;
        return count(c, "WIDE") == rows && count(c, "NARROW") == rows && count(c, "DOCS") == docs;
    }

    /** True when CLOBT holds `rows` rows of this content version. */
    static boolean clobtComplete(Connection c, int rows) throws SQLException {
        if (!tableExists(c, "BENCH_META_CLOBT") || !tableExists(c, "CLOBT")) return false;
        try (Statement s = c.createStatement();
             ResultSet rs = s.executeQuery("SELECT GEN_VERSION, ROWS_LOADED FROM BENCH_META_CLOBT")) {
            if (!rs.next() || rs.getInt(1) != CLOBT_VERSION || rs.getInt(2) != rows) return false;
        }
        return count(c, "CLOBT") == rows;
    }

    static void progress(String table, long done, long total, long startNs) {
        double s = (System.nanoTime() - startNs) / 1e9;
        System.out.printf("loader: %-6s %,9d / %,d rows  %5.1f s%n", table, done, total, s);
        System.out.flush();
    }

    static void loadWide(Connection c, int rows) throws SQLException {
        try (Statement s = c.createStatement()) {
            s.executeUpdate("CREATE TABLE WIDE (ID INT PRIMARY KEY, N BIGINT, NAME VARCHAR(40), "
                + "AMOUNT DECIMAL(12,2), RATIO DOUBLE, CREATED TIMESTAMP, NOTE VARCHAR(200))");
        }
        c.commit();
        long t0 = System.nanoTime();
        int step = Math.max(rows / 10, 1);
        try (PreparedStatement ps = c.prepareStatement("INSERT INTO WIDE VALUES (?, ?, ?, ?, ?, ?, ?)")) {
            for (int i = 1; i <= rows; i++) {
                WideRow w = WideRow.of(i);
                ps.setInt(1, w.id);
                ps.setLong(2, w.n);
                ps.setString(3, w.name);
                ps.setBigDecimal(4, w.amount());
                ps.setDouble(5, w.ratio);
                ps.setTimestamp(6, w.created());
                if (w.note == null) ps.setNull(7, java.sql.Types.VARCHAR); else ps.setString(7, w.note);
                ps.addBatch();
                if (i % 1000 == 0 || i == rows) ps.executeBatch();
                if (i % 50_000 == 0 || i == rows) c.commit();
                if (i % step == 0 || i == rows) progress("WIDE", i, rows, t0);
            }
        }
    }

    static void loadNarrow(Connection c, int rows) throws SQLException {
        try (Statement s = c.createStatement()) {
            s.executeUpdate("CREATE TABLE NARROW (ID INT PRIMARY KEY, V INT)");
        }
        c.commit();
        long t0 = System.nanoTime();
        int step = Math.max(rows / 5, 1);
        try (PreparedStatement ps = c.prepareStatement("INSERT INTO NARROW VALUES (?, ?)")) {
            for (int i = 1; i <= rows; i++) {
                ps.setInt(1, i);
                ps.setInt(2, narrowV(i));
                ps.addBatch();
                if (i % 1000 == 0 || i == rows) ps.executeBatch();
                if (i % 100_000 == 0 || i == rows) c.commit();
                if (i % step == 0 || i == rows) progress("NARROW", i, rows, t0);
            }
        }
    }

    static void loadDocs(Connection c, int docs) throws SQLException {
        try (Statement s = c.createStatement()) {
            s.executeUpdate("CREATE TABLE DOCS (ID INT PRIMARY KEY, BODY CLOB(10M), IMG BLOB(10M))");
        }
        c.commit();
        long t0 = System.nanoTime();
        try (PreparedStatement ps = c.prepareStatement("INSERT INTO DOCS VALUES (?, ?, ?)")) {
            for (int i = 1; i <= docs; i++) {
                ps.setInt(1, i);
                ps.setString(2, docBody(i));
                ps.setBytes(3, docImage(i));
                ps.executeUpdate();
                if (i % 50 == 0 || i == docs) { c.commit(); progress("DOCS", i, docs, t0); }
            }
        }
    }

    static void loadClobt(Connection c, int rows) throws SQLException {
        for (String t : new String[] {"BENCH_META_CLOBT", "CLOBT"}) dropIfExists(c, t);
        try (Statement s = c.createStatement()) {
            s.executeUpdate("CREATE TABLE CLOBT (ID INT NOT NULL PRIMARY KEY, NAME VARCHAR(100), "
                + "AMOUNT DECIMAL(12,2), TS TIMESTAMP, BODY CLOB(1M))");
        }
        c.commit();
        long t0 = System.nanoTime();
        int step = Math.max(rows / 5, 1);
        try (PreparedStatement ps = c.prepareStatement("INSERT INTO CLOBT VALUES (?, ?, ?, ?, ?)")) {
            for (int i = 1; i <= rows; i++) {
                ClobRow r = ClobRow.of(i);
                ps.setInt(1, r.id);
                ps.setString(2, r.name);
                ps.setBigDecimal(3, r.amount());
                ps.setTimestamp(4, r.ts());
                ps.setString(5, r.body);
                ps.addBatch();
                if (i % 100 == 0 || i == rows) ps.executeBatch();
                if (i % 1000 == 0 || i == rows) c.commit();
                if (i % step == 0 || i == rows) progress("CLOBT", i, rows, t0);
            }
        }
        try (Statement s = c.createStatement()) {
            s.executeUpdate("CREATE TABLE BENCH_META_CLOBT (GEN_VERSION INT, ROWS_LOADED INT)");
            s.executeUpdate("INSERT INTO BENCH_META_CLOBT VALUES (" + CLOBT_VERSION + ", " + rows + ")");
        }
        c.commit();
    }

    public static void main(String[] args) throws Exception {
        String url = null, user = "app", password = "app", expected = null;
        int rows = 1_000_000, docs = 200, clobRows = 5_000, w3Queries = 20_000, w3lQueries = 0;
        boolean force = false;
        for (int i = 0; i < args.length; i++) {
            switch (args[i]) {
                case "--url": url = args[++i]; break;
                case "--user": user = args[++i]; break;
                case "--password": password = args[++i]; break;
                case "--rows": rows = Integer.parseInt(args[++i]); break;
                case "--docs": docs = Integer.parseInt(args[++i]); break;
                case "--clob-rows": clobRows = Integer.parseInt(args[++i]); break;
                case "--w3-queries": w3Queries = Integer.parseInt(args[++i]); break;
                case "--w3l-queries": w3lQueries = Integer.parseInt(args[++i]); break;
                case "--expected": expected = args[++i]; break;
                case "--force": force = true; break;
                default: System.err.println("BenchData: unknown argument " + args[i]); System.exit(2);
            }
        }
        if (url == null || rows < 1 || docs < 0 || clobRows < 1) {
            System.err.println("usage: BenchData --url JDBC-URL [--rows N] [--docs N] [--clob-rows N] [--w3-queries N] "
                + "[--w3l-queries N] [--expected FILE] [--force]");
            System.exit(2);
        }
        Properties p = new Properties();
        p.setProperty("user", user);
        p.setProperty("password", password);
        String createUrl = url.contains(";create=") ? url : url + ";create=true";
        try (Connection c = DriverManager.getConnection(createUrl, p)) {
            c.setAutoCommit(false);
            if (!force && complete(c, rows, docs)) {
                System.out.printf("loader: reusing the complete tables in %s (%,d rows, %d docs)%n", url, rows, docs);
            } else {
                long t0 = System.nanoTime();
                System.out.printf("loader: loading %,d WIDE + %,d NARROW rows and %d DOCS into %s%n", rows, rows, docs, url);
                for (String t : new String[] {"BENCH_META", "WIDE", "NARROW", "DOCS", "NARROW_W4"}) dropIfExists(c, t);
                loadNarrow(c, rows);
                loadWide(c, rows);
                loadDocs(c, docs);
                try (Statement s = c.createStatement()) {
                    s.executeUpdate("CREATE TABLE BENCH_META (GEN_VERSION INT, WIDE_ROWS INT, NARROW_ROWS INT, DOCS_ROWS INT)");
                    s.executeUpdate("INSERT INTO BENCH_META VALUES (" + GENERATOR_VERSION + ", " + rows + ", " + rows
                        + ", " + docs + ")");
                }
                c.commit();
                System.out.printf("loader: done in %.1f s%n", (System.nanoTime() - t0) / 1e9);
            }
            if (!force && clobtComplete(c, clobRows)) {
                System.out.printf("loader: reusing the complete CLOBT (%,d rows)%n", clobRows);
            } else {
                long t0 = System.nanoTime();
                System.out.printf("loader: loading %,d CLOBT rows into %s%n", clobRows, url);
                loadClobt(c, clobRows);
                System.out.printf("loader: CLOBT done in %.1f s%n", (System.nanoTime() - t0) / 1e9);
            }
            c.commit();
        }
        if (expected != null) {
            try (PrintWriter w = new PrintWriter(new FileWriter(expected))) {
                w.println("W1 " + w1Expected(rows));
                w.println("W2 " + w2Expected(rows));
                w.println("W3 " + w3Expected(w3Queries, rows));
                if (w3lQueries > 0) w.println("W3L " + w3Expected(w3lQueries, rows));
                w.println("W4 " + w4Expected(100_000));
                w.println("W5 " + w5Expected(docs));
                w.println("W7 " + w7Expected(clobRows));
            } catch (IOException e) {
                System.err.println("BenchData: cannot write " + expected + ": " + e.getMessage());
                System.exit(1);
            }
        }
    }
}
