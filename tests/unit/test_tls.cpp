// TLS on the transport against an in-process OpenSSL server on the other end
// of a socketpair: the context's versions, the set-up failures, the check of
// the server certificate, and reads that wait for a record arriving in
// pieces without ever blocking past their timeout.
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "../fixtures/ddm/wire_test_util.h"
#include "drda/tls.h"

namespace {

// A self-signed server certificate naming localhost and 127.0.0.1, written
// as PEM files once for the whole program.
struct ServerIdentity {
    // The key and certificate are owned here and freed in the destructor. dir comes from mkdtemp,
    // or /tmp if creation fails.
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    std::string dir, cert_file, encrypted_key_file;

    ServerIdentity() {
        char tmpl[] = "/tmp/orvik_tls_unitXXXXXX";
        dir = mkdtemp(tmpl) ? tmpl : "/tmp";
        // A P-256 key; version value 2 is X.509 v3, needed for the alternative-name extension.
        // Validity runs from a minute back to 86400 seconds ahead.
        key = EVP_EC_gen("P-256");
        cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1,
                                   -1, 0);
        // Issuer equals subject and the certificate is signed by its own key. Without a CA file
        // this is the case the client reports as a self-signed certificate.
        X509_set_issuer_name(cert, name);
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
        X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
        X509_add_ext(cert, san, -1);
        X509_EXTENSION_free(san);
        X509_sign(cert, key, EVP_sha256());

        cert_file = dir + "/server-cert.pem";
        if (FILE* f = fopen(cert_file.c_str(), "w")) {
            PEM_write_X509(f, cert);
            fclose(f);
        }
        encrypted_key_file = dir + "/encrypted-key.pem";
        // The key is written encrypted under a pass phrase, for the case where loading such a key
        // must fail rather than prompt.
        if (FILE* f = fopen(encrypted_key_file.c_str(), "w")) {
            static unsigned char pass[] = "secret";
            PEM_write_PrivateKey(f, key, EVP_aes_128_cbc(), pass, 6, nullptr, nullptr);
            fclose(f);
        }
    }
    ~ServerIdentity() {
        remove(cert_file.c_str());
        remove(encrypted_key_file.c_str());
        rmdir(dir.c_str());
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

ServerIdentity& identity() {
    // A function-local static is built once, on first use, and its destructor removes the files at
    // program exit.
    static ServerIdentity id;
    return id;
}

// A server context; max_version 0 allows every version the library has.
SSL_CTX* server_context(int max_version = 0) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx, identity().cert);
    SSL_CTX_use_PrivateKey(ctx, identity().key);
    // No TLS 1.3 session tickets are sent, so after the handshake only the records the tests write
    // travel to the client.
    SSL_CTX_set_num_tickets(ctx, 0);
    if (max_version) {
        // Security level 0 and the matching cipher string let a single pinned old version such as
        // TLS 1.1 actually be offered.
        SSL_CTX_set_security_level(ctx, 0);
        SSL_CTX_set_min_proto_version(ctx, max_version);
        SSL_CTX_set_max_proto_version(ctx, max_version);
        SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
    }
    return ctx;
}

// The wire pair with the server's side of the handshake running in a
// thread; after a failed client handshake the client's socket is shut so
// that the server's side ends too.
struct TlsPair : WirePair {
    // The pair owns sctx and the SSL made by connect. accepted holds the SSL_accept result; the
    // destructor waits for it before SSL_free, so the thread never uses a freed SSL.
    SSL_CTX* sctx;
    SSL* server = nullptr;
    std::future<int> accepted;

    explicit TlsPair(int max_version = 0) : sctx(server_context(max_version)) {}
    ~TlsPair() {
        if (accepted.valid()) accepted.wait();
        SSL_free(server);
        SSL_CTX_free(sctx);
    }

    TransportOptions options() const {
        TransportOptions o;
        o.encrypt = true;
        o.start_tls = drda_ssl_connect;
        o.tls.context = env->tls_context;
        return o;
    }

    // Runs the handshake; the client's result.
    int connect(const TransportOptions& o, const std::string& host = "127.0.0.1") {
        // The accept runs on its own thread because both ends of the socketpair block in the
        // handshake. In one thread they would wait on each other.
        server = SSL_new(sctx);
        SSL_set_fd(server, peer);
        accepted = std::async(std::launch::async, [this] { return SSL_accept(server); });
        int rc = drda_ssl_connect(&conn->session, o, host);
        // Shutting the client socket after a failure makes SSL_accept see end of stream, so the
        // future completes and the destructor's wait returns.
        if (rc != 0) shutdown(conn->session.socket, SHUT_RDWR);
        return rc;
    }

    // What the server sends next, as the bytes of its records.
    Bytes server_records(const std::string& text) {
        BIO* mem = BIO_new(BIO_s_mem());
        // SSL_set0_wbio gives the memory BIO to the server SSL. From here on its records are
        // collected as bytes that feed can deliver in chosen pieces.
        SSL_set0_wbio(server, mem);
        SSL_write(server, text.data(), static_cast<int>(text.size()));
        Bytes out;
        unsigned char buf[4096];
        int n;
        while ((n = BIO_read(mem, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
        return out;
    }

    std::string all_messages() const {
        std::string s;
        // Diagnostics are flattened to "state message" lines, used for substring checks and
        // printed on failure.
        for (const Diag& d : diags(conn)) s += d.state + " " + d.message + "\n";
        return s;
    }
};

TEST(Tls, ContextAcceptsTls12AndLaterOnly) {
    // The server is pinned to TLS 1.1 while the client context's minimum is 1.2, so the client
    // refuses, accept returns -1 and no session is kept.
    TlsPair p(TLS1_1_VERSION);
    EXPECT_EQ(drda_ssl_min_version(p.env->tls_context), TLS1_2_VERSION);
    TransportOptions o = p.options();
    o.tls.trust_server_certificate = true;
    EXPECT_EQ(p.connect(o), DRDA_TLS_FAILED);
    EXPECT_EQ(p.accepted.get(), -1) << "a TLS 1.1 server gets no session";
    std::string m = p.all_messages();
    EXPECT_NE(m.find("08001"), std::string::npos) << m;
    EXPECT_NE(m.find("no protocol version from TLS 1.2 on"), std::string::npos) << m;
    EXPECT_EQ(p.conn->session.wire->tls_session, nullptr);
}

// Set-up failures are reported before anything is sent to the server.
TEST(Tls, SetupFailuresSendNothing) {
    const std::string missing = identity().dir + "/no-such-file.pem";
    struct Case {
        const char* what;
        std::function<void(TransportOptions&)> set;
        std::string expected;
    } cases[] = {
        {"no client context", [](TransportOptions& o) { o.tls.context = nullptr; }, "Required SSL (no ssl_info)"},
        {"missing CA file", [&](TransportOptions& o) { o.tls.certificate_file = missing; },
         "Loading Certificate file '" + missing + "' failed"},
        {"unknown cipher list", [](TransportOptions& o) { o.tls.cypher = "NOT-A-CIPHER"; },
         "Setting cypher list to 'NOT-A-CIPHER' failed"},
        {"unknown TLS 1.3 suite", [](TransportOptions& o) { o.tls.cypher = "TLS_NO_SUCH_SUITE"; },
         "Setting cypher list to 'TLS_NO_SUCH_SUITE' failed"},
        {"missing entropy file", [&](TransportOptions& o) { o.tls.entropy = missing; },
         "Loading entropy from '" + missing + "' failed"},
        // A pass phrase is never asked for on the terminal.
        {"key behind a pass phrase", [](TransportOptions& o) { o.tls.private_key_file = identity().encrypted_key_file; },
         "Loading Private Key file '" + identity().encrypted_key_file + "' failed"},
    };
    // Each case uses a fresh pair with no server thread. An empty drain shows nothing reached the
    // socket, and the wire may not even exist yet.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WirePair p;
        TransportOptions o;
        o.tls.context = p.env->tls_context;
        c.set(o);
        EXPECT_EQ(drda_ssl_connect(&p.conn->session, o, "127.0.0.1"), DRDA_TLS_FAILED);
        auto d = diags(p.conn);
        ASSERT_FALSE(d.empty());
        EXPECT_EQ(d[0].state, "08001");
        EXPECT_NE(d[0].message.find(c.expected), std::string::npos) << d[0].message;
        EXPECT_TRUE(p.drain().empty());
        EXPECT_TRUE(p.conn->session.wire == nullptr || p.conn->session.wire->tls_session == nullptr);
    }
}

TEST(Tls, ServerCertificateChecks) {
    const std::string self_signed = "SSL Provider: self signed certificate";
    const std::string wrong_name = "SSL Provider: the server certificate does not name the server";
    struct Case {
        const char* what;
        bool ca, trust, verify_name;
        std::string host;
        std::string expected;  // "" when the session is accepted
    } cases[] = {
        {"CA file", true, false, false, "127.0.0.1", ""},
        {"no CA", false, false, false, "127.0.0.1", self_signed},
        {"no CA, trusted", false, true, false, "127.0.0.1", ""},
        {"name check, address", true, false, true, "127.0.0.1", ""},
        {"name check, host name", true, false, true, "localhost", ""},
        {"name check, wrong name", true, false, true, "db.example.com", wrong_name + " 'db.example.com'"},
        {"name check, wrong address", true, false, true, "127.0.0.2", wrong_name + " '127.0.0.2'"},
        // Trusting the certificate does not switch off a name check asked for.
        {"trusted, wrong name", false, true, true, "db.example.com", wrong_name + " 'db.example.com'"},
        {"name not checked by default", true, false, false, "db.example.com", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TlsPair p;
        TransportOptions o = p.options();
        if (c.ca) o.tls.certificate_file = identity().cert_file;
        o.tls.trust_server_certificate = c.trust;
        o.tls.verify_server_name = c.verify_name;
        int rc = p.connect(o, c.host);
        if (c.expected.empty()) {
            EXPECT_EQ(rc, 0) << p.all_messages();
            EXPECT_NE(p.conn->session.wire->tls_session, nullptr);
        } else {
            EXPECT_EQ(rc, DRDA_TLS_FAILED);
            std::string m = p.all_messages();
            // rfind with position 0 is a starts-with test: the first diagnostic line must carry
            // state 08001.
            EXPECT_EQ(m.rfind("08001 ", 0), 0u) << m;
            EXPECT_NE(m.find(c.expected), std::string::npos) << m;
            EXPECT_EQ(p.conn->session.wire->tls_session, nullptr);
        }
    }
}

// What one connection trusts through its CertificateFile is not trusted by
// the next connection of the same environment.
TEST(Tls, CaLocationsStayWithTheirConnection) {
    TlsPair first;
    TransportOptions o = first.options();
    o.tls.certificate_file = identity().cert_file;
    ASSERT_EQ(first.connect(o), 0) << first.all_messages();

    // The second connection comes from the same environment and its client context. Its server
    // reuses first's context, so only the missing CA file can explain the rejection.
    DrdaConnection* second = drda_alloc_conn(first.env, 3);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    second->session.socket = sv[0];
    SSL* server = SSL_new(first.sctx);
    SSL_set_fd(server, sv[1]);
    auto accepted = std::async(std::launch::async, [server] { return SSL_accept(server); });
    TransportOptions plain = first.options();  // no CertificateFile
    EXPECT_EQ(drda_ssl_connect(&second->session, plain, "127.0.0.1"), DRDA_TLS_FAILED);
    // Shutting the client end lets the server thread's accept finish before its SSL is freed.
    shutdown(sv[0], SHUT_RDWR);
    accepted.wait();
    auto d = diags(second);
    ASSERT_FALSE(d.empty());
    EXPECT_NE(d[0].message.find("SSL Provider: self signed certificate"), std::string::npos) << d[0].message;
    SSL_free(server);
    close(sv[1]);
    drda_free_conn(second, false);
}

TEST(Tls, TrustedCertificateIsTracedAndTheSessionCarriesData) {
    TlsPair p;
    // The trace captures detail, errors and packet dumps; the expected lines are checked after the
    // session closes.
    std::string trace = p.trace_to_file(LOG_DETAIL | LOG_ERROR | LOG_PKTDUMP);
    TransportOptions o = p.options();
    o.tls.trust_server_certificate = true;
    ASSERT_EQ(p.connect(o), 0) << p.all_messages();
    // SSL_accept returned 1, so the server's side of the handshake completed, not only the
    // client's.
    ASSERT_EQ(p.accepted.get(), 1);

    // Driver to server, and back.
    EXPECT_EQ(drda_conn_send(&p.conn->session, "ping", 4), 4);
    char got[16] = {0};
    EXPECT_EQ(SSL_read(p.server, got, sizeof got), 4);
    EXPECT_STREQ(got, "ping");
    EXPECT_EQ(SSL_write(p.server, "pong", 4), 4);
    char back[16] = {0};
    EXPECT_EQ(drda_conn_recv(&p.conn->session, back, sizeof back, 2000), 4);
    EXPECT_STREQ(back, "pong");

    // An orderly close: the server sees the session end, not a torn stream.
    drda_conn_close(&p.conn->session);
    // SSL_read returns 0 with SSL_ERROR_ZERO_RETURN only when a close_notify alert arrived.
    EXPECT_EQ(SSL_read(p.server, got, sizeof got), 0);
    EXPECT_EQ(SSL_get_error(p.server, 0), SSL_ERROR_ZERO_RETURN);

    std::string log = read_file(trace);
    remove(trace.c_str());
    for (const char* line : {"Starting SSL handshake", "Connected!!!", "Connection was encrypted but self signed certificate",
                             "SSL using cypher '", "Sent 4 (SSL) bytes", "Read 4 (SSL) bytes, requested 16"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// A record that arrives in pieces: the read waits for the rest only as long
// as its timeout allows, and the readiness probe says "not yet" meanwhile.
TEST(Tls, RecordInPiecesWaitsUnderTheTimeout) {
    TlsPair p;
    TransportOptions o = p.options();
    o.tls.trust_server_certificate = true;
    ASSERT_EQ(p.connect(o), 0) << p.all_messages();
    ASSERT_EQ(p.accepted.get(), 1);
    DrdaSession* s = &p.conn->session;

    Bytes record = p.server_records("hello over tls");
    // A TLS record header is 5 bytes, so 7 bytes is the header plus a partial body, which can
    // yield no application data.
    ASSERT_GT(record.size(), 10u);
    EXPECT_FALSE(drda_conn_poll(s));
    p.feed(Bytes(record.begin(), record.begin() + 7));
    EXPECT_FALSE(drda_conn_poll(s)) << "half a record holds no data yet";
    char buf[64] = {0};
    auto t0 = std::chrono::steady_clock::now();
    // A 300 ms limit ends with DRDA_IO_TIMEOUT after at least 250 ms. No diagnostic is added,
    // since a timeout is not an error.
    EXPECT_EQ(drda_conn_recv(s, buf, sizeof buf, 300), DRDA_IO_TIMEOUT);
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(waited, 250);
    EXPECT_LT(waited, 2000);
    EXPECT_EQ(drda_error_count(p.conn), 0);

    // The rest arrives while a read without limit waits for it.
    std::thread rest([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        p.feed(Bytes(record.begin() + 7, record.end()));
    });
    // A timeout of 0 waits without limit until the thread delivers the rest of the record 100 ms
    // later. 14 is the length of "hello over tls".
    long n = drda_conn_recv(s, buf, sizeof buf, 0);
    rest.join();
    ASSERT_EQ(n, 14);
    EXPECT_EQ(std::string(buf, 14), "hello over tls");

    // The server goes away without ending the session.
    p.feed(p.server_records("x"));
    // The one-byte record is read first. After the peer shuts its end, poll reports readable
    // because end of stream is readable. Without a close_notify the read fails with 08S01.
    EXPECT_TRUE(drda_conn_poll(s));
    EXPECT_EQ(drda_conn_recv(s, buf, sizeof buf, 1000), 1);
    shutdown(p.peer, SHUT_RDWR);
    EXPECT_TRUE(drda_conn_poll(s));
    EXPECT_EQ(drda_conn_recv(s, buf, sizeof buf, 1000), DRDA_IO_ERROR);
    auto d = diags(p.conn);
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d.back().state, "08S01");
    EXPECT_NE(d.back().message.find("read failed (peer shutdown)"), std::string::npos) << d.back().message;
}

// A server that takes the connection but never answers the handshake: the
// login timeout ends the wait.
TEST(Tls, HandshakeWaitsNoLongerThanTheLoginTimeout) {
    WirePair p;
    TransportOptions o;
    o.tls.context = p.env->tls_context;
    // There is no server thread, so the ClientHello is written but never answered. A 1-second
    // login timeout must end the wait with one HYT01 diagnostic.
    o.login_timeout = 1;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(drda_ssl_connect(&p.conn->session, o, "127.0.0.1"), DRDA_TLS_FAILED);
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(waited, 900);
    EXPECT_LT(waited, 5000);
    auto d = diags(p.conn);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].state, "HYT01");
    EXPECT_FALSE(p.drain().empty()) << "the client hello was sent";
}

TEST(Tls, VerificationTexts) {
    EXPECT_STREQ(drda_ssl_verify_text(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT), "self signed certificate");
    EXPECT_STREQ(drda_ssl_verify_text(X509_V_ERR_CERT_HAS_EXPIRED), "certificate has expired");
    EXPECT_STREQ(drda_ssl_verify_text(19), "unable to get local issuer certificate");
    // Codes without a text, including X509_V_OK, map to null rather than an empty string.
    EXPECT_EQ(drda_ssl_verify_text(X509_V_ERR_CERT_REVOKED), nullptr);
    EXPECT_EQ(drda_ssl_verify_text(X509_V_OK), nullptr);
}

}  // namespace
