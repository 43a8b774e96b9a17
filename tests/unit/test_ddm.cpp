// DSS writer and reader over a socketpair standing in for the server socket.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "../fixtures/ddm/wire_test_util.h"
#include "base/strfunc.h"
#include "drda/dss.h"

#include <sql.h>

namespace {

// Rebuilds the DSSs of a byte stream: each entry is the reassembled DSS.
std::vector<Bytes> split_dss(const Bytes& s) {
    // Walks the stream DSS by DSS. Each DSS opens with a 2-byte length whose low 15 bits count the
    // segment including that length field, and whose 0x8000 bit says a continuation segment
    // follows. Only the continuation payloads are appended, so each entry reads like one
    // unsegmented DSS. Its first two bytes keep the wire value, which is 0xFFFF for a continued
    // DSS.
    std::vector<Bytes> out;
    size_t i = 0;
    // A single leftover byte cannot hold a length, so it ends the loop and is reported by the
    // check after it.
    while (i + 2 <= s.size()) {
        uint16_t ll = get_u16_be(&s[i]);
        size_t seg = ll & 0x7FFF;
        // The first segment is copied whole, header included, so offsets into an entry match the
        // wire: DSS header at 0 to 5, object header from 6.
        Bytes d(s.begin() + i, s.begin() + i + seg);
        i += seg;
        bool more = ll & 0x8000;
        while (more) {
            uint16_t cl = get_u16_be(&s[i]);
            // A continuation length also counts its own two bytes. For 0x1184 (4484) the payload
            // is 4482 bytes; for 0xFFFF it is 32765.
            size_t part = (cl & 0x7FFF) - 2;
            d.insert(d.end(), s.begin() + i + 2, s.begin() + i + 2 + part);
            i += 2 + part;
            more = cl & 0x8000;
        }
        out.push_back(d);
    }
    // The loop must land exactly on the end; any overrun or leftover bytes show up here as a test
    // failure.
    EXPECT_EQ(i, s.size()) << "trailing bytes in the stream";
    return out;
}

Bytes pattern(size_t n) {
    Bytes b(n);
    // Position-dependent bytes, so a dropped, doubled or shifted byte during segmentation or
    // reassembly makes the comparison fail.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 7 + i / 251);
    return b;
}

size_t count_objects(const DdmChain* c) {
    size_t n = 0;
    // A null chain counts as zero objects.
    for (const DdmObject* o = c ? c->objects : nullptr; o; o = o->next) ++n;
    return n;
}

std::vector<uint16_t> param_codepoints(const DdmObject* o) {
    std::vector<uint16_t> v;
    // Collects codepoints in list order, which for parsed replies is the order they came off the
    // wire.
    for (const DdmParam* p = o->params; p; p = p->next) v.push_back(p->codepoint);
    return v;
}

// A parameter with no data pointer compares as empty, whatever its length field says.
Bytes param_bytes(const DdmParam* p) { return p->data ? Bytes(p->data, p->data + p->length) : Bytes(); }

}  // namespace

// ---------------------------------------------------------------------------
// Writer

TEST(DdmWriter, ChainFramesAndCorrelatorBits) {
    WirePair w;
    // A chain of two correlation-1 DSSs (a command and its object) followed by a correlation-2
    // command, so the 0x10 "next DSS shares my correlator" bit must appear only on the first.
    DdmChain* c = ddm_chain_new(&w.conn->session);
    DdmObject* accsec = ddm_command_new(CP_ACCSEC, 1);
    ddm_add_param(accsec, ddm_param_u16(CP_SECMEC, 3));
    ddm_add_param(accsec, ddm_param_bytes(CP_RDBNAM, "DB1", 3));
    ddm_chain_append(c, accsec);
    DdmObject* sqlstt = ddm_object_new(CP_SQLSTT, 1);
    ddm_add_param(sqlstt, ddm_param_bytes(CP_SQLSTT, "AB", 2));
    ddm_chain_append(c, sqlstt);
    DdmObject* opnqry = ddm_command_new(CP_OPNQRY, 2);
    ddm_add_param(opnqry, ddm_param_u32(CP_QRYBLKSZ, 0x7FFF));
    ddm_chain_append(c, opnqry);
    // 0 means the whole chain was written.
    ASSERT_EQ(ddm_chain_send(c), 0);
    ddm_chain_free(c);
    // Correlations 1, 1, 2: type|0x50, type|0x40, type.
    EXPECT_EQ(w.drain(), hex("0017 D0 51 0001  0011 106D  0006 11A2 0003  0007 2110 444231"
                             "000C D0 43 0001  0006 2414 4142"
                             "0012 D0 01 0002  000C 200C  0008 2114 00007FFF"));
    // A successful send posts no diagnostics.
    EXPECT_TRUE(diags(w.conn).empty());
}

// Object DSSs around the segment and extended-length boundaries; every case
// is also read back through the reply reader.
TEST(DdmWriter, SegmentAndExtendedLengthBoundaries) {
    // One expected wire layout per data size; the stream length includes continuation length
    // fields.
    struct Case {
        size_t data;
        size_t stream;          // bytes on the wire
        uint16_t first_ll;      // first segment's length field
        uint16_t object_ll;     // object length field
        std::vector<uint16_t> continuation_lls;
    };
    // Traced: 10 header bytes + 32757 = 32767 fills one segment, with object length 4 + 32757 =
    // 0x7FF9. At 32758 the 32768th byte spills into a continuation of 2 + 1 = 3. At 32764 the
    // object length 4 + 32764 no longer fits 15 bits, so it becomes 0x8008 plus a 4-byte length: 6
    // + 8 + 32764 = 32778, leaving 11 + 2 = 0x0D. At 70000, 70014 bytes take 32767 + (2 + 32765) +
    // (2 + 4482) = 70018.
    const Case cases[] = {
        {32757, 32767, 0x7FFF, 0x7FF9, {}},               // exactly one full segment
        {32758, 32770, 0xFFFF, 0x7FFA, {0x0003}},         // one byte more: second segment of length 3
        {32763, 32775, 0xFFFF, 0x7FFF, {0x0008}},         // largest short object header
        {32764, 32780, 0xFFFF, 0x8008, {0x000D}},         // smallest extended one
        {70000, 70018, 0xFFFF, 0x8008, {0xFFFF, 0x1184}}, // three segments
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.data);
        WirePair w;
        Bytes data = pattern(k.data);
        DdmChain* c = ddm_chain_new(&w.conn->session);
        DdmObject* o = ddm_object_new(CP_QRYDTA, 7);
        ddm_add_param(o, ddm_param_bytes(CP_QRYDTA, data.data(), data.size()));
        ddm_chain_append(c, o);
        ASSERT_EQ(ddm_chain_send(c), 0);
        ddm_chain_free(c);
        Bytes s = w.drain();
        ASSERT_EQ(s.size(), k.stream);
        EXPECT_EQ(get_u16_be(&s[0]), k.first_ll);
        // D0, object type 03 with no chain bits, and correlation 0007.
        EXPECT_EQ(Bytes(s.begin() + 2, s.begin() + 6), hex("D0 03 0007"));
        EXPECT_EQ(get_u16_be(&s[6]), k.object_ll);
        EXPECT_EQ(get_u16_be(&s[8]), CP_QRYDTA);
        // The first continuation length sits right after a full 32767-byte first segment.
        size_t at = 32767;
        for (uint16_t cl : k.continuation_lls) {
            // Both bytes of the length field must be present before it is read.
            ASSERT_LT(at + 1, s.size());
            EXPECT_EQ(get_u16_be(&s[at]), cl);
            // 0xFFFF marks a full continuation of 32767 bytes; a shorter one is its own length,
            // since its high bit is clear.
            at += cl == 0xFFFF ? 32767 : cl;
        }
        EXPECT_EQ(at, s.size());
        auto dss = split_dss(s);
        ASSERT_EQ(dss.size(), 1u);
        // Extended objects have 4 more header bytes: 6 DSS + 4 length/codepoint + 4 data length.
        // Short ones have 10.
        size_t header = k.object_ll == 0x8008 ? 14 : 10;
        if (k.object_ll == 0x8008) {
            // The extended length field counts only the data, not the 8-byte object header.
            EXPECT_EQ(get_u32_be(&dss[0][10]), k.data);
        }
        EXPECT_EQ(Bytes(dss[0].begin() + header, dss[0].end()), data);

        // Round trip through the reader.
        w.feed(s);
        DdmChain* r = ddm_read_reply(&w.conn->session, 5);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(count_objects(r), 1u);
        // The object's one parameter is the data itself and carries the object's codepoint, just
        // as the writer emitted a single object header.
        EXPECT_EQ(r->objects->dss_type, DSS_OBJECT);
        EXPECT_EQ(r->objects->correlation, 7);
        ASSERT_NE(r->objects->params, nullptr);
        EXPECT_EQ(r->objects->params->codepoint, CP_QRYDTA);
        EXPECT_EQ(param_bytes(r->objects->params), data);
        ddm_chain_free(r);
    }
}

TEST(DdmWriter, DataEntriesTakeShortAndExtendedHeaders) {
    WirePair w;
    Bytes big = pattern(40000);
    DdmChain* c = ddm_chain_new(&w.conn->session);
    DdmObject* o = ddm_object_new(CP_SQLDTA, 1);
    // A parameter with no data of its own acts as a container for entries.
    DdmParam* p = ddm_param_bytes(CP_SQLDTA, nullptr, 0);
    // A 3-byte entry fits a short 4-byte header (0x0007); the 40000-byte one exceeds 0x7FFF and
    // takes the 8-byte extended form.
    ddm_param_add_entry(p, ddm_entry_new(0x0010, "\x01\x02\x03", 3));
    ddm_param_add_entry(p, ddm_entry_new(0x147A, big.data(), big.size()));
    ddm_add_param(o, p);
    ddm_chain_append(c, o);
    ASSERT_EQ(ddm_chain_send(c), 0);
    ddm_chain_free(c);
    auto dss = split_dss(w.drain());
    ASSERT_EQ(dss.size(), 1u);
    const Bytes& d = dss[0];
    // DSS header 6, extended parameter header 8, short entry 4 + 3, extended entry 8 + 40000.
    ASSERT_EQ(d.size(), 6u + 8 + 7 + 8 + 40000);
    // Data length (3 + 4) + (40000 + 8) = 40015 = 0x9C4F.
    // (The first length field is the continued segment's 0xFFFF.)
    EXPECT_EQ(Bytes(d.begin(), d.begin() + 29),
              hex("FFFF D0 03 0001  8008 2412 00009C4F  0007 0010 010203  8008 147A 00009C40"));
    // The entry data follows the 29 header bytes unchanged, across the segment boundary that
    // split_dss removed.
    EXPECT_EQ(Bytes(d.begin() + 29, d.end()), big);
}

// Chains that break the framing limits are refused whole: HY000, nothing sent.
TEST(DdmWriter, RefusesObjectsThatBreakTheLimits) {
    using Builder = std::function<void(DdmChain*)>;
    // Each case builds a chain that ddm_chain_send must reject as a whole.
    struct Case {
        const char* name;
        Builder build;
    };
    // Each listed length becomes a parameter with that declared length and no data pointer, so
    // only the framing sizes matter.
    auto cmd_with = [](DdmChain* c, std::initializer_list<uint64_t> lengths) {
        DdmObject* o = ddm_command_new(CP_EXCSQLIMM, 1);
        for (uint64_t n : lengths) ddm_add_param(o, ddm_param_bytes(CP_PKGNAMCSN, nullptr, n));
        ddm_chain_append(c, o);
    };
    // Worked limits: {32764} gives 4 + (4 + 32764) = 32772 and {20000, 12756} gives 4 + 20004 +
    // 12760 = 32768, both above the 32763 command length that the last part of this test shows is
    // still accepted. Object DSSs need exactly one parameter, and it holds either data or entries,
    // not both.
    const Case cases[] = {
        {"command parameter over 32763", [&](DdmChain* c) { cmd_with(c, {32764}); }},
        {"command total over 32763", [&](DdmChain* c) { cmd_with(c, {20000, 12756}); }},
        {"entries under a command",
         [](DdmChain* c) {
             DdmObject* o = ddm_command_new(CP_EXCSQLSTT, 1);
             DdmParam* p = ddm_param_bytes(CP_SQLDTA, nullptr, 0);
             ddm_param_add_entry(p, ddm_entry_new(0x0010, "x", 1));
             ddm_add_param(o, p);
             ddm_chain_append(c, o);
         }},
        {"object without parameter", [](DdmChain* c) { ddm_chain_append(c, ddm_object_new(CP_SQLSTT, 1)); }},
        {"object with two parameters",
         [](DdmChain* c) {
             DdmObject* o = ddm_object_new(CP_SQLSTT, 1);
             ddm_add_param(o, ddm_param_bytes(CP_SQLSTT, "a", 1));
             ddm_add_param(o, ddm_param_bytes(CP_SQLSTT, "b", 1));
             ddm_chain_append(c, o);
         }},
        {"object with data and entries",
         [](DdmChain* c) {
             DdmObject* o = ddm_object_new(CP_SQLDTA, 1);
             DdmParam* p = ddm_param_bytes(CP_SQLDTA, "a", 1);
             ddm_param_add_entry(p, ddm_entry_new(0x0010, "x", 1));
             ddm_add_param(o, p);
             ddm_chain_append(c, o);
         }},
        {"reply type in a request",
         [](DdmChain* c) {
             DdmObject* o = ddm_command_new(CP_RDBCMM, 1);
             // A request chain carries only command and object DSSs, so a reply type is refused
             // even on an otherwise valid command.
             o->dss_type = DSS_REPLY;
             ddm_chain_append(c, o);
         }},
        {"valid command followed by a bad object",
         [&](DdmChain* c) {
             // A valid command first shows that validation covers the whole chain before any byte
             // is written.
             cmd_with(c, {10});
             ddm_chain_append(c, ddm_object_new(CP_SQLSTT, 1));
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        WirePair w;
        DdmChain* c = ddm_chain_new(&w.conn->session);
        k.build(c);
        // -1 with nothing on the wire and exactly one HY000 diagnostic, for every case.
        EXPECT_EQ(ddm_chain_send(c), -1);
        ddm_chain_free(c);
        EXPECT_TRUE(w.drain().empty());
        auto d = diags(w.conn);
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].state, "HY000");
        EXPECT_NE(d[0].message.find("Invalid request object"), std::string::npos) << d[0].message;
    }
    // The largest valid command still goes out.
    WirePair w;
    DdmChain* c = ddm_chain_new(&w.conn->session);
    // 32763 is the largest command length accepted here; with the 6-byte DSS header that is 32769
    // bytes, so it still needs a continuation of 2 extra bytes.
    cmd_with(c, {32755});  // 4 + 32755 + 4 = 32763
    EXPECT_EQ(ddm_chain_send(c), 0);
    ddm_chain_free(c);
    EXPECT_EQ(w.drain().size(), 6u + 32763 + 2);  // 32769 bytes: two segments
}

TEST(DdmWriter, SendFailureStopsTheChain) {
    WirePair w;
    // With the peer closed, the first write fails.
    close(w.peer);
    w.peer = -1;
    DdmChain* c = ddm_chain_new(&w.conn->session);
    ddm_chain_append(c, ddm_command_new(CP_RDBCMM, 1));
    ddm_chain_append(c, ddm_command_new(CP_RDBRLLBCK, 2));
    // The default SIGPIPE action ends the process, so reaching the next line shows the writer kept
    // the signal from killing it.
    EXPECT_EQ(ddm_chain_send(c), -1);  // and no SIGPIPE
    ddm_chain_free(c);
    auto d = diags(w.conn);
    // One diagnostic means the writer stopped at the first failed DSS instead of trying the
    // second.
    ASSERT_EQ(d.size(), 1u);  // the second DSS was not attempted
    EXPECT_EQ(d[0].state, "08S01");
    EXPECT_NE(d[0].message.find("send failed"), std::string::npos);
}

// Secrets never reach the trace: the raw send dump and the per-parameter
// dumps of a reply show '*' for PASSWORD, NEWPASSWORD and SECTKN data.
TEST(DdmTrace, SecretsAreMaskedInPacketDumps) {
    WirePair w;
    // Packet dumps and detail go to a file so the test can search the text afterwards.
    std::string log = w.trace_to_file(LOG_PKTDUMP | LOG_DETAIL | LOG_CONTINUE);
    std::string secret(40, 'Q');  // 0x51: an unmasked copy shows whole rows of "51 51 ..."
    DdmChain* c = ddm_chain_new(&w.conn->session);
    DdmObject* o = ddm_command_new(CP_SECCHK, 1);
    ddm_add_param(o, ddm_param_u16(CP_SECMEC, 3));
    ddm_add_param(o, ddm_param_bytes(CP_USRID, "ALICE", 5));
    ddm_add_param(o, ddm_param_bytes(CP_PASSWORD, secret.data(), secret.size()));
    ddm_add_param(o, ddm_param_bytes(CP_NEWPASSWORD, secret.data(), secret.size()));
    ddm_add_param(o, ddm_param_bytes(CP_SECTKN, secret.data(), secret.size()));
    ddm_chain_append(c, o);
    // A secret that crosses a segment boundary.
    Bytes big(40000, 'Q');
    // A 40000-byte SECTKN object spans two segments, so masking must continue past the segment
    // boundary.
    DdmObject* tk = ddm_object_new(CP_SECTKN, 2);
    ddm_add_param(tk, ddm_param_bytes(CP_SECTKN, big.data(), big.size()));
    ddm_chain_append(c, tk);
    ASSERT_EQ(ddm_chain_send(c), 0);
    ddm_chain_free(c);
    Bytes sent = w.drain();
    // Masking applies only to the trace; the socket must still carry the real secret.
    EXPECT_NE(std::search(sent.begin(), sent.end(), secret.begin(), secret.end()), sent.end())
        << "the wire itself carries the real bytes";

    std::string t = read_file(log);
    EXPECT_NE(t.find("Sent "), std::string::npos);
    EXPECT_NE(t.find("41 4C 49 43 45"), std::string::npos) << "USRID is shown";
    // '*' dumps as 2A; neither hex nor ASCII columns may show the Q bytes.
    EXPECT_NE(t.find("2A 2A 2A 2A"), std::string::npos);
    EXPECT_EQ(t.find("51 51 51 51"), std::string::npos);
    EXPECT_EQ(t.find("QQQQ"), std::string::npos);

    // Reply side: the per-parameter dump of SECTKN.
    Bytes reply = hex("0038 D0 02 0001  0032 14AC  0006 11A2 0009  0028 11DC") + Bytes(36, 'Q');
    w.feed(reply);
    DdmChain* r = ddm_read_reply(&w.conn->session, 5);
    ASSERT_NE(r, nullptr);
    DdmParam* tkn = ddm_find_param(r->objects, CP_SECTKN);
    ASSERT_NE(tkn, nullptr);
    EXPECT_EQ(param_bytes(tkn), Bytes(36, 'Q')) << "the tree keeps the real bytes";
    ddm_chain_free(r);
    t = read_file(log);
    // Finds the dump for this parameter. On failure the last 3000 characters of the log are
    // printed to help diagnose.
    size_t at = t.find("param 11dc SECTKN, len 36");
    ASSERT_NE(at, std::string::npos) << t.substr(t.size() > 3000 ? t.size() - 3000 : 0);
    // The dump ends where the next trace record's prefix begins, or at the end of the file.
    size_t end = t.find("ORVIKODBC:", at);
    std::string dump = t.substr(at, end == std::string::npos ? std::string::npos : end - at);
    EXPECT_EQ(dump.find("51 51"), std::string::npos) << dump;
    EXPECT_NE(dump.find("2A 2A"), std::string::npos) << dump;
    remove(log.c_str());
}

// ---------------------------------------------------------------------------
// Reader

TEST(DdmReader, ReplyChainEndsAtTheFirstUnchainedDss) {
    WirePair w;
    // The 0x40 chain bit on the first DSS keeps the reader going; the second DSS (0x02) lacks it
    // and ends the reply. The third DSS stays buffered and must not be consumed by this call.
    w.feed(hex("0019 D0 42 0001  0013 1443  0007 1147 C1C2C3  0008 1404 1C0804B8"  // EXCSATRD, chained
               "0010 D0 02 0002  000A 14AC  0006 11A2 0004"                         // ACCSECRD, last
               "000C D0 03 0003  0006 241B 0102"));                                 // waiting: not this chain
    DdmChain* c = ddm_read_reply(&w.conn->session, 5);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(count_objects(c), 2u);
    DdmObject* ex = ddm_find_object(c, DSS_REPLY, CP_EXCSATRD);
    ASSERT_NE(ex, nullptr);
    EXPECT_EQ(ex->correlation, 1);
    // Parameters keep wire order: SRVCLSNM (1147) before MGRLVLLS (1404).
    EXPECT_EQ(param_codepoints(ex), (std::vector<uint16_t>{CP_SRVCLSNM, CP_MGRLVLLS}));
    EXPECT_EQ(param_bytes(ddm_find_param(ex, CP_MGRLVLLS)), hex("1C08 04B8"));
    DdmObject* acc = ddm_find_object(c, DSS_REPLY, CP_ACCSECRD);
    ASSERT_NE(acc, nullptr);
    EXPECT_EQ(acc->correlation, 2);
    EXPECT_EQ(param_bytes(ddm_find_param(acc, CP_SECMEC)), hex("0004"));
    ddm_chain_free(c);

    // The waiting DSS is the next reply.
    c = ddm_read_reply(&w.conn->session, 5);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(count_objects(c), 1u);
    EXPECT_EQ(c->objects->dss_type, DSS_OBJECT);
    EXPECT_EQ(c->objects->correlation, 3);
    EXPECT_EQ(param_bytes(ddm_find_param(c->objects, CP_QRYDTA)), hex("0102"));
    ddm_chain_free(c);
    EXPECT_TRUE(diags(w.conn).empty());
}

// Which objects are read as parameter lists and which as one block of data.
TEST(DdmReader, ParametersVersusWholeDataObjects) {
    // Expected objects with their parameter codepoints, and the data of every parameter across all
    // objects in one flat list.
    struct Case {
        const char* name;
        const char* bytes;
        std::vector<std::pair<uint16_t, std::vector<uint16_t>>> objects;  // codepoint, its parameters
        std::vector<const char*> data;                                    // data of each parameter, in order
    };
    // Whether an object is split into parameters depends on its codepoint, not on the DSS type: an
    // OPNQRYRM object DSS is parsed into SVRCOD and QRYINSID, while SQLCARD and QRYDTA become a
    // single parameter holding all their bytes. Extended 0x8004 (low bits not 8) gives no 4-byte
    // length, so the rest of the DSS (4 bytes) is the data. An empty 0004 parameter has
    // zero-length data.
    const Case cases[] = {
        {"OPNQRYRM object DSS is a parameter list", "0016 D0 03 0001  0010 2205  0006 1149 0000  0006 215B 0102",
         {{CP_OPNQRYRM, {CP_SVRCOD, CP_QRYINSID}}}, {"0000", "0102"}},
        {"ACCSECRD object DSS is a parameter list", "0010 D0 03 0001  000A 14AC  0006 11A2 0003",
         {{CP_ACCSECRD, {CP_SECMEC}}}, {"0003"}},
        {"SQLCARD object DSS is one block", "000B D0 03 0001  0005 2408 FF", {{CP_SQLCARD, {CP_SQLCARD}}}, {"FF"}},
        {"QRYDTA extended 0x8008", "0012 D0 03 0001  8008 241B 00000004 01020304", {{CP_QRYDTA, {CP_QRYDTA}}},
         {"01020304"}},
        {"extended length whose low bits are not 8 takes the rest", "000E D0 03 0001  8004 241B 01020304",
         {{CP_QRYDTA, {CP_QRYDTA}}}, {"01020304"}},
        {"extended parameter length in a reply", "0016 D0 02 0001  0010 2201  8008 2103 00000004 0A0B0C0D",
         {{CP_ACCRDBRM, {CP_RDBINTTKN}}}, {"0A0B0C0D"}},
        {"two objects in one DSS", "0014 D0 02 0005  000A 1219 0006 1149 0000  0004 220C",
         {{CP_SECCHKRM, {CP_SVRCOD}}, {CP_ENDUOWRM, {}}}, {"0000"}},
        {"empty parameter", "000E D0 02 0001  0008 1219  0004 1153", {{CP_SECCHKRM, {CP_SRVDGN}}}, {""}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        WirePair w;
        w.feed(hex(k.bytes));
        DdmChain* c = ddm_read_reply(&w.conn->session, 5);
        // Shows the newest diagnostic when the reader refuses a case that should parse.
        ASSERT_NE(c, nullptr) << (diags(w.conn).empty() ? "" : diags(w.conn).back().message);
        ASSERT_EQ(count_objects(c), k.objects.size());
        // Shared index into k.data; it advances over parameters of every object in turn.
        size_t di = 0;
        const DdmObject* o = c->objects;
        for (const auto& [cp, params] : k.objects) {
            EXPECT_EQ(o->codepoint, cp);
            EXPECT_EQ(param_codepoints(o), params);
            for (const DdmParam* p = o->params; p; p = p->next) {
                ASSERT_LT(di, k.data.size());
                EXPECT_EQ(param_bytes(p), hex(k.data[di++]));
            }
            // Walks the parsed objects in step with the expected list; the count check above keeps
            // this from running off the end.
            o = o->next;
        }
        ddm_chain_free(c);
    }
}

// Malformed input: nothing returned, HY000 posted, never a read past the
// received bytes (the sanitizer build checks the last part).
TEST(DdmReader, RefusesMalformedReplies) {
    // A continued first segment whose extended object claims 0xFFF0 bytes, padded to a full 32767
    // so the next bytes are read as a continuation length.
    Bytes first_segment = hex("FFFF D0 03 0001 8008 241B 0000FFF0");
    first_segment.resize(32767, 0x11);
    struct Case {
        const char* name;
        Bytes bytes;
        const char* state;  // newest record
        const char* text;
    };
    // "bytes after the object": 0x0B leaves one byte after the 4-byte object, too short for
    // another object header. "chain ends early": the 0x40 bit promises another DSS that never
    // comes. A continuation length of 1 cannot even cover its own two bytes; 0x0100 promises 254
    // bytes but only 2 follow.
    const Case cases[] = {
        {"DSS length 5", hex("0005 D0 02 00"), "HY000", "DSS length below 6"},
        {"DSS length 0", hex("0000 D0 02 0001"), "HY000", "DSS length below 6"},
        {"DSS without object", hex("0006 D0 02 0001"), "HY000", "DSS without an object"},
        {"object header cut", hex("0008 D0 02 0001 0004"), "HY000", "object header truncated"},
        {"object length below 4", hex("000A D0 02 0001 0003 1219"), "HY000", "length below 4"},
        {"object past DSS", hex("000A D0 02 0001 0010 1219"), "HY000", "runs past its container"},
        {"parameter past object", hex("0010 D0 02 0001 000A 1219 0008 1149 0000"), "HY000",
         "runs past its container"},
        {"parameter header cut", hex("000C D0 02 0001 0006 1219 0000"), "HY000", "parameter header truncated"},
        {"parameter length below 4", hex("000E D0 02 0001 0008 1219 0002 1149"), "HY000", "length below 4"},
        {"extended object length cut", hex("000C D0 03 0001 8008 241B 0000"), "HY000", "extended length truncated"},
        {"extended object past DSS", hex("000F D0 03 0001 8008 241B 00000010 01"), "HY000",
         "extended length runs past"},
        {"extended parameter past object", hex("0014 D0 02 0001 000E 1219 8008 1149 00000009 0000"), "HY000",
         "extended length runs past"},
        {"bytes after the object", hex("000B D0 02 0001 0004 220C 00"), "HY000", "object header truncated"},
        {"magic not D0", hex("000A C0 02 0001 0004 220C"), "HY000", "Unexpected packet type from server, not DSS"},
        {"request type", hex("000A D0 01 0001 0004 220C"), "HY000", "Unexpected packet type from server 1"},
        {"encrypted without key", hex("000E D0 04 0001 0102030405060708"), "HY000", "no encryption key"},
        {"stream ends inside a DSS", hex("0020 D0 02 0001 0004"), "HY000", "Failed reading packet"},
        {"chain ends early", hex("000A D0 42 0001 0004 220C"), "HY000", "Failed reading packet"},
        {"continuation length below 2", first_segment + hex("0001"), "HY000", "continuation length below 2"},
        {"stream ends in a continuation", first_segment + hex("0100 0102"), "HY000", "Failed reading packet"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        WirePair w;
        w.feed(k.bytes);
        // End of stream makes truncated cases fail at once instead of waiting out the timeout.
        w.end_stream();
        EXPECT_EQ(ddm_read_reply(&w.conn->session, 5), nullptr);
        // Malformed input is an error, not a timeout, so the timeout flag stays clear.
        EXPECT_EQ(w.conn->session.timed_out, 0);
        auto d = diags(w.conn);
        ASSERT_FALSE(d.empty());
        // Only the newest diagnostic is checked; earlier ones may come from lower layers.
        EXPECT_EQ(d.back().state, k.state);
        EXPECT_NE(d.back().message.find(k.text), std::string::npos) << d.back().message;
    }
}

TEST(DdmReader, FirstWaitTimesOutLaterReadsWait) {
    WirePair w;
    auto t0 = std::chrono::steady_clock::now();
    // Nothing is fed: the call returns null after about the 1-second bound, sets timed_out and
    // posts no diagnostic.
    EXPECT_EQ(ddm_read_reply(&w.conn->session, 1), nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
    EXPECT_EQ(w.conn->session.timed_out, 1);
    EXPECT_TRUE(diags(w.conn).empty()) << "a timeout posts nothing";

    // Once the first byte is there the rest of the DSS is awaited beyond
    // the timeout; the flag is cleared by the new read.
    Bytes dss = hex("000A D0 02 0001 0004 220C");
    // One byte arrives now and the rest 1.5 s later, beyond the 1-second bound; the reader must
    // keep waiting once a reply has begun.
    w.feed(Bytes(dss.begin(), dss.begin() + 1));
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        w.feed(Bytes(dss.begin() + 1, dss.end()));
    });
    DdmChain* c = ddm_read_reply(&w.conn->session, 1);
    late.join();
    ASSERT_NE(c, nullptr);
    // The new read clears the flag that the previous timeout set.
    EXPECT_EQ(w.conn->session.timed_out, 0);
    EXPECT_EQ(c->objects->codepoint, CP_ENDUOWRM);
    ddm_chain_free(c);
}

TEST(DdmReader, PeerShutdownIsReportedTwice) {
    WirePair w;
    close(w.peer);
    w.peer = -1;
    // Both the socket-level failure (08S01) and the reader's own failure (HY000) are posted, in
    // that order.
    EXPECT_EQ(ddm_read_reply_wait(&w.conn->session), nullptr);
    auto d = diags(w.conn);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].state, "08S01");
    EXPECT_NE(d[0].message.find("read failed (peer shutdown)"), std::string::npos) << d[0].message;
    EXPECT_EQ(d[1].state, "HY000");
    EXPECT_NE(d[1].message.find("Failed reading packet"), std::string::npos) << d[1].message;
}

namespace {
int xor_decrypt(DrdaSession*, unsigned char* data, size_t length) {
    // XOR with a fixed byte undoes itself, so the test encrypts with the same loop; this hook
    // always reports 0.
    for (size_t i = 0; i < length; ++i) data[i] ^= 0x5A;
    return 0;
}
}  // namespace

TEST(DdmReader, EncryptedDssGoesThroughTheDecryptHook) {
    WirePair w;
    drda_wire(&w.conn->session)->decrypt = xor_decrypt;
    // An object of 0x0006 bytes followed by two more bytes inside the encrypted part; the parsed
    // parameter must hold only 0102.
    Bytes plain = hex("0006 241B 0102  0202");  // QRYDTA and two bytes of padding
    Bytes enc = plain;
    for (auto& b : enc) b ^= 0x5A;
    // The 6-byte DSS header stays in clear; 0x0E = 6 + 8 encrypted bytes; type 04 marks the
    // payload as encrypted.
    w.feed(hex("000E D0 04 0009") + enc);
    DdmChain* c = ddm_read_reply(&w.conn->session, 5);
    ASSERT_NE(c, nullptr) << diags(w.conn).back().message;
    // After decryption the object is reported as a plain object DSS with the header's correlation.
    EXPECT_EQ(c->objects->dss_type, DSS_OBJECT);
    EXPECT_EQ(c->objects->correlation, 9);
    EXPECT_EQ(param_bytes(c->objects->params), hex("0102"));
    ddm_chain_free(c);
}

// ---------------------------------------------------------------------------
// Lookups, copies, builders

TEST(DdmTree, LookupsAndCopies) {
    WirePair w;
    // First DSS: object type with 0x40 and 0x10 bits, OPNQRYRM. Second: reply type with the same
    // bits, another OPNQRYRM with three parameters, the last empty. Third: an unchained SQLCARD
    // object.
    w.feed(hex("0016 D0 53 0001  0010 2205  0006 1149 0000  0006 215B 0102"  // OPNQRYRM (object DSS)
               "001A D0 52 0001  0014 2205  0006 1149 0004  0006 215B 0304  0004 1153"
               "000B D0 03 0002  0005 2408 FF"));
    DdmChain* c = ddm_read_reply(&w.conn->session, 5);
    ASSERT_NE(c, nullptr);
    DdmObject* a = ddm_find_object(c, DSS_OBJECT, CP_OPNQRYRM);
    ASSERT_NE(a, nullptr);
    // SQLCARD came in an object DSS, so searching by reply type misses it.
    EXPECT_EQ(ddm_find_object(c, DSS_REPLY, CP_SQLCARD), nullptr) << "the type must match";
    // The search resumes after a, and must skip a despite the matching codepoint because its type
    // differs.
    DdmObject* b = ddm_find_next_object(c, DSS_REPLY, CP_OPNQRYRM, a);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(ddm_find_next_object(c, DSS_REPLY, CP_OPNQRYRM, b), nullptr);
    // A null start searches from the head of the chain.
    EXPECT_EQ(ddm_find_next_object(c, DSS_OBJECT, CP_OPNQRYRM, nullptr), a);

    DdmObject* stranger = ddm_object_new(CP_OPNQRYRM, 1);
    // A start object not in the chain yields null rather than a walk from it.
    EXPECT_EQ(ddm_find_next_object(c, DSS_REPLY, CP_OPNQRYRM, stranger), nullptr);
    DdmParam* foreign = ddm_find_param(a, CP_SVRCOD);
    // Likewise a start parameter that belongs to a different object yields null.
    EXPECT_EQ(ddm_find_next_param(b, CP_SVRCOD, foreign), nullptr);
    ddm_object_free(stranger);

    DdmObject* copy = ddm_object_copy(b);
    // Reading the copy after the chain is freed shows it owns its own parameters and data.
    ddm_chain_free(c);  // the copy stands alone
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->codepoint, CP_OPNQRYRM);
    EXPECT_EQ(copy->correlation, 1);
    EXPECT_EQ(copy->dss_type, DSS_REPLY);
    // The copy lists parameters in reverse of wire order (wire: SVRCOD, QRYINSID, SRVDGN).
    EXPECT_EQ(param_codepoints(copy), (std::vector<uint16_t>{CP_SRVDGN, CP_QRYINSID, CP_SVRCOD}));
    EXPECT_EQ(param_bytes(ddm_find_param(copy, CP_QRYINSID)), hex("0304"));
    // The empty SRVDGN parameter is copied with length 0.
    EXPECT_EQ(ddm_find_param(copy, CP_SRVDGN)->length, 0u);
    ddm_object_free(copy);
}

TEST(DdmTree, BuilderBytes) {
    // EXTDTA with and without the trailing status byte; no data: empty.
    DdmParam* p = ddm_param_extdta(CP_EXTDTA, "ab", 2, true);
    // With the flag, a leading 00, the data, then a trailing 7F; without it, no trailing byte.
    EXPECT_EQ(param_bytes(p), hex("00 6162 7F"));
    ddm_param_free(p);
    p = ddm_param_extdta(CP_EXTDTA, "ab", 2, false);
    EXPECT_EQ(param_bytes(p), hex("00 6162"));
    ddm_param_free(p);
    // A null data pointer gives an empty parameter even with a nonzero length.
    p = ddm_param_extdta(CP_EXTDTA, nullptr, 5, true);
    EXPECT_EQ(p->length, 0u);
    ddm_param_free(p);
    p = ddm_param_u64(CP_QRYINSID, 0x0102030405060708ull);
    // 64-bit values are written big-endian.
    EXPECT_EQ(param_bytes(p), hex("0102030405060708"));
    ddm_param_free(p);

    EXPECT_STREQ(ddm_codepoint_name(0x2205), "OPNQRYRM");
    EXPECT_STREQ(ddm_codepoint_name(0xC002), "PBSD_SCHEMA");
    // Unknown codepoints get a fixed placeholder name, not null.
    EXPECT_STREQ(ddm_codepoint_name(0x1234), "**notdefined**");
}

TEST(DdmTree, StatementStrings) {
    size_t n = 0;
    unsigned char* b = ddm_sqlstt_from_ascii("VALUES 1", &n);
    // 00, a 4-byte big-endian byte count, the text, then FF.
    EXPECT_EQ(Bytes(b, b + n), hex("00 00000008 56414C554553 2031 FF"));
    free(b);

    // é, €, U+1F600 as a surrogate pair, a lone high surrogate, then 'x'.
    uint16_t units[] = {0x00E9, 0x20AC, 0xD83D, 0xDE00, 0xD800, 'x'};
    TextValue t{units, 6, 1};
    b = ddm_sqlstt_from_text(&t, &n, 1208);
    // With 1208 the expected bytes are UTF-8: 2 + 3 + 4 bytes, then EF BF BD for the lone
    // surrogate and 1 for 'x', which is 13 = 0x0D.
    EXPECT_EQ(Bytes(b, b + n), hex("00 0000000D  C3A9 E282AC F09F9880 EFBFBD 78 FF"));
    free(b);
    b = ddm_sqlstt_from_text(&t, &n, 819);
    // With 819 each 16-bit unit becomes its low byte, so the surrogate pair gives two bytes (3D,
    // 00) and the count is 6.
    EXPECT_EQ(Bytes(b, b + n), hex("00 00000006  E9 AC 3D 00 00 78 FF"));
    free(b);
    TextValue empty{nullptr, 0, 1};
    b = ddm_sqlstt_from_text(&empty, &n, 1208);
    // No text gives a zero count between the same marker bytes.
    EXPECT_EQ(Bytes(b, b + n), hex("00 00000000 FF"));
    free(b);
}

// ---------------------------------------------------------------------------
// The wire path: buffered reads, whole replies, correlation, one send a chain

namespace {

// A chain of `n` commands with correlations 1..n, each with one parameter.
DdmChain* numbered_chain(DrdaConnection* conn, int n) {
    // Each command is 6 + 4 + 8 = 18 bytes on the wire: DSS header, command header, and a QRYBLKSZ
    // parameter with 4 bytes of data.
    DdmChain* c = ddm_chain_new(&conn->session);
    for (int i = 1; i <= n; ++i) {
        DdmObject* o = ddm_command_new(CP_CNTQRY, i);
        ddm_add_param(o, ddm_param_u32(CP_QRYBLKSZ, 32767));
        ddm_chain_append(c, o);
    }
    return c;
}

}  // namespace

// A reply that trickles in one byte at a time is still one whole chain.
TEST(WirePath, ReplyArrivingOneByteAtATime) {
    WirePair w;
    // Three DSSs: a chained reply, a chained SQLCARD object (correlation 2), then an unchained
    // reply that ends the chain; 25 + 11 + 16 = 52 bytes.
    Bytes reply = hex("0019 D0 42 0001  0013 1443  0007 1147 C1C2C3  0008 1404 1C0804B8"
                      "000B D0 43 0002  0005 2408 FF"
                      "0010 D0 02 0002  000A 14AC  0006 11A2 0004");
    // Feeds one byte every 200 µs, well inside the 5-second bound, so every read of the reader
    // sees partial data.
    std::thread trickle([&] {
        for (unsigned char b : reply) {
            w.feed(Bytes{b});
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    DdmChain* c = ddm_read_reply(&w.conn->session, 5);
    trickle.join();
    ASSERT_NE(c, nullptr) << (diags(w.conn).empty() ? "" : diags(w.conn).back().message);
    ASSERT_EQ(count_objects(c), 3u);
    EXPECT_EQ(param_bytes(ddm_find_param(ddm_find_object(c, DSS_REPLY, CP_EXCSATRD), CP_MGRLVLLS)),
              hex("1C08 04B8"));
    EXPECT_EQ(param_bytes(ddm_find_object(c, DSS_OBJECT, CP_SQLCARD)->params), hex("FF"));
    EXPECT_EQ(param_bytes(ddm_find_param(ddm_find_object(c, DSS_REPLY, CP_ACCSECRD), CP_SECMEC)), hex("0004"));
    ddm_chain_free(c);
    EXPECT_TRUE(diags(w.conn).empty());
}

// The timeout bounds the wait for a reply. A reply that has begun is read
// whole, however long its later DSSs take: it is never dropped and read
// again from its middle.
TEST(WirePath, TimeoutNeverCutsAReplyInTwo) {
    WirePair w;
    // The first DSS's 0x40 bit says more follows, so the reply has begun before the timeout.
    w.feed(hex("000B D0 43 0001  0005 2408 FF"));  // first DSS, chained
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        // The last DSS arrives after the 1-second bound has passed.
        w.feed(hex("000A D0 02 0001  0004 220B"));  // the rest, after the timeout
    });
    DdmChain* c = ddm_read_reply(&w.conn->session, 1);
    late.join();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(w.conn->session.timed_out, 0);
    ASSERT_EQ(count_objects(c), 2u);
    EXPECT_EQ(c->objects->codepoint, CP_SQLCARD);
    EXPECT_EQ(c->objects->next->codepoint, CP_ENDQRYRM);
    ddm_chain_free(c);
    EXPECT_TRUE(diags(w.conn).empty());
    // The connection stays open; the slow reply did not count as a failure.
    EXPECT_GE(w.conn->session.socket, 0);
}

// Replies must answer the chain sent last: each DSS carries the id of one of
// its requests, or (as Derby numbers its replies) the request's place in the
// chain, and never goes back to an earlier request. Anything else means the
// stream is out of step: HY000, and the connection is closed.
TEST(WirePath, RepliesMustAnswerTheRequestsSent) {
    struct Case {
        const char* name;
        std::vector<int> request_ids;  // one command each
        const char* reply;
        bool accepted;
    };
    // "several DSSs": 0x52 carries the same-correlator bit, so a second DSS with correlation 1 is
    // valid. 0 is accepted for a single request of id 0, whether echoed as 0 or given its place 1.
    // 5 matches neither an id nor a place; 2 then 1 goes backwards; 0 is neither id nor place of
    // requests 1 and 2.
    const Case cases[] = {
        {"ids echoed", {1, 2}, "000A D0 42 0001 0004 220C  000A D0 02 0002 0004 220C", true},
        {"one request answered by several DSSs", {1}, "000A D0 52 0001 0004 220C  000A D0 02 0001 0004 220C", true},
        {"Derby numbers by place: a request with id 0 is answered as 1", {0}, "000A D0 02 0001 0004 220C", true},
        {"the echoed id 0", {0}, "000A D0 02 0000 0004 220C", true},
        {"an id no request had", {1, 2}, "000A D0 42 0001 0004 220C  000A D0 02 0005 0004 220C", false},
        {"back to an earlier request", {1, 2}, "000A D0 42 0002 0004 220C  000A D0 02 0001 0004 220C", false},
        {"id 0 for requests 1 and 2", {1, 2}, "000A D0 02 0000 0004 220C", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        WirePair w;
        // The error trace must name the offending codepoint and correlation.
        std::string log = w.trace_to_file(LOG_ERROR);
        DdmChain* req = ddm_chain_new(&w.conn->session);
        for (int id : k.request_ids) ddm_chain_append(req, ddm_command_new(CP_RDBCMM, id));
        ASSERT_EQ(ddm_chain_send(req), 0);
        ddm_chain_free(req);
        // Discards the request bytes so the peer side holds only the reply fed next.
        w.drain();
        w.feed(hex(k.reply));
        DdmChain* c = ddm_read_reply(&w.conn->session, 5);
        if (k.accepted) {
            EXPECT_NE(c, nullptr);
            EXPECT_TRUE(diags(w.conn).empty());
            EXPECT_GE(w.conn->session.socket, 0);
        } else {
            EXPECT_EQ(c, nullptr);
            auto d = diags(w.conn);
            ASSERT_FALSE(d.empty());
            EXPECT_EQ(d.back().state, "HY000");
            EXPECT_NE(d.back().message.find("Reply to the wrong request"), std::string::npos) << d.back().message;
            // A mismatched reply closes the socket, so later requests cannot read a stale reply as
            // their own.
            EXPECT_EQ(w.conn->session.socket, -1) << "the connection is closed";
            std::string t = read_file(log);
            EXPECT_NE(t.find("codepoint 220c ENDUOWRM, correlation id"), std::string::npos) << t;
            // Nothing more goes out on it.
            drda_clear_errors(w.conn);
            DdmChain* again = numbered_chain(w.conn, 1);
            // Sending on the closed connection fails with a communication error (08S01).
            EXPECT_EQ(ddm_chain_send(again), -1);
            ddm_chain_free(again);
            ASSERT_FALSE(diags(w.conn).empty());
            EXPECT_EQ(diags(w.conn).back().state, "08S01");
        }
        ddm_chain_free(c);
        remove(log.c_str());
    }
}

// A request chain leaves in one send: counted on a socketpair that keeps
// message boundaries. Only a chain of more than a megabyte is split, at
// segment boundaries, and still arrives whole.
TEST(WirePath, RequestChainLeavesInOneSend) {
    int sv[2];
    // SOCK_SEQPACKET keeps message boundaries, so each recv returns exactly one send.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
    // 4 MiB buffers let the test's sends go through without the peer reading concurrently.
    int size = 4 << 20;
    for (int fd : sv) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    WirePair w;
    // Swaps the fixture's socket for the seqpacket pair so the writer sends on it.
    close(w.conn->session.socket);
    close(w.peer);
    w.conn->session.socket = sv[0];
    w.peer = sv[1];
    // Reads every message already queued (poll with zero timeout) and records their sizes; the 8
    // MiB buffer is larger than any send here.
    auto messages = [&] {
        std::vector<size_t> sizes;
        std::vector<unsigned char> buf(8 << 20);
        for (;;) {
            pollfd p{w.peer, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) break;
            ssize_t n = recv(w.peer, buf.data(), buf.size(), 0);
            if (n <= 0) break;
            sizes.push_back(static_cast<size_t>(n));
        }
        return sizes;
    };

    // Four DSSs: three commands and an object, one of them with a password.
    DdmChain* c = numbered_chain(w.conn, 3);
    DdmObject* o = ddm_command_new(CP_SECCHK, 4);
    ddm_add_param(o, ddm_param_bytes(CP_PASSWORD, "secret", 6));
    ddm_chain_append(c, o);
    DdmObject* data = ddm_object_new(CP_SQLSTT, 4);
    ddm_add_param(data, ddm_param_bytes(CP_SQLSTT, "VALUES 1", 8));
    ddm_chain_append(c, data);
    ASSERT_EQ(ddm_chain_send(c), 0);
    ddm_chain_free(c);
    std::vector<size_t> sent = messages();
    ASSERT_EQ(sent.size(), 1u);
    // Three 18-byte commands, SECCHK at 6 + 4 + (4 + 6) = 20, and the 8-byte SQLSTT object at 6 +
    // 4 + 8 = 18.
    EXPECT_EQ(sent[0], 3 * 18u + 20u + 18u);

    // A chain of 1.5 MB: two sends.
    Bytes big = pattern(1500000);
    c = ddm_chain_new(&w.conn->session);
    o = ddm_object_new(CP_EXTDTA, 1);
    ddm_add_param(o, ddm_param_bytes(CP_EXTDTA, big.data(), big.size()));
    ddm_chain_append(c, o);
    ASSERT_EQ(ddm_chain_send(c), 0);
    ddm_chain_free(c);
    sent = messages();
    // Over a megabyte, the chain is split into two sends.
    ASSERT_EQ(sent.size(), 2u);
    // DSS and extended object headers, 45 continuation lengths.
    EXPECT_EQ(sent[0] + sent[1], 1500000u + 6u + 8u + 45u * 2u);
}

// A connection whose reply broke off midway has lost its transaction with
// it: SQLDisconnect succeeds instead of refusing for an open unit of work.
TEST(WirePath, BrokenConnectionCanBeDisconnected) {
    WirePair w;
    // Marks the connection as connected and inside a unit of work, which would otherwise block a
    // plain disconnect.
    w.conn->connected = 1;
    w.conn->in_unit_of_work = 1;
    DdmChain* req = numbered_chain(w.conn, 1);
    ASSERT_EQ(ddm_chain_send(req), 0);
    ddm_chain_free(req);
    // The DSS claims 0x20 bytes but the stream ends after 4, so the reply breaks off midway.
    w.feed(hex("0020 D0 02 0001 0004"));  // cut off
    w.end_stream();
    EXPECT_EQ(ddm_read_reply_wait(&w.conn->session), nullptr);
    // The failed read leaves the connection marked broken.
    EXPECT_TRUE(drda_conn_is_broken(&w.conn->session));
    // Disconnect succeeds and clears both flags rather than refusing for the open unit of work.
    EXPECT_EQ(SQLDisconnect(w.conn), SQL_SUCCESS);
    EXPECT_EQ(w.conn->connected, 0);
    EXPECT_EQ(w.conn->in_unit_of_work, 0);
}
