// The bridge between the driver and the data-source set-up library: the
// prompt record both sides fill, loading the set-up library to prompt for
// connection attributes or to show a logon error, and the driver_test export
// the set-up dialog calls to try a logon.
#pragma once

#include <cstddef>
#include <cstdint>

struct DrdaConnection;

constexpr int PROMPT_TEXT_SIZE = 1024;  // each text field: at most 1023 bytes and a zero byte

// Fixed layout shared with the set-up library: 12340 bytes, allocated and
// zero-filled by the caller. Texts are zero-terminated narrow strings.
struct PromptRecord {
    char dsn[PROMPT_TEXT_SIZE];
    char user[PROMPT_TEXT_SIZE];
    char password[PROMPT_TEXT_SIZE];
    char server[PROMPT_TEXT_SIZE];
    char database[PROMPT_TEXT_SIZE];
    char locale[PROMPT_TEXT_SIZE];
    char log_file[PROMPT_TEXT_SIZE];
    int32_t port;
    int32_t client_lb;
    int32_t ipv6;
    int32_t rcvbuffer;
    int32_t dprec;
    int32_t fprec;
    int32_t limit_varchar;
    int32_t encrypt;
    int32_t trust_server_certificate;
    char private_key_file[PROMPT_TEXT_SIZE];
    char certificate_file[PROMPT_TEXT_SIZE];
    char entropy[PROMPT_TEXT_SIZE];
    char cypher[PROMPT_TEXT_SIZE];
    char gsslib[PROMPT_TEXT_SIZE];
    int32_t gssflag;
    int32_t aes;
    int32_t sbutf8;
    int32_t log_level;
};

static_assert(sizeof(PromptRecord) == 12340, "the prompt record is exchanged with the set-up library");
static_assert(offsetof(PromptRecord, port) == 7168);
static_assert(offsetof(PromptRecord, trust_server_certificate) == 7200);
static_assert(offsetof(PromptRecord, private_key_file) == 7204);
static_assert(offsetof(PromptRecord, gsslib) == 11300);
static_assert(offsetof(PromptRecord, gssflag) == 12324);
static_assert(offsetof(PromptRecord, log_level) == 12336);

// Names the set-up library is found by: the "Setup" value of this odbcinst.ini
// section, else this file name through the dynamic loader's search path.
constexpr const char* SETUP_DRIVER_SECTION = "Quorvane Lindrel";
constexpr const char* SETUP_LIBRARY_NAME = "liborvikS.so";
constexpr const char* SETUP_MESSAGE_CAPTION = "Quorvane ODBC";

// Loads the set-up library; null when it cannot be loaded. Release the
// result with dlclose.
void* setup_library_load();

// Runs the set-up library's complete_info on a zero-filled record. Returns its
// result: 0 when the record was filled; SQL_NO_DATA (100) when the user
// cancelled or when the library or its export is missing (the reason then
// goes to standard error).
int setup_complete_info(DrdaConnection* conn, void* window, PromptRecord* record);

// Shows a logon error through the set-up library's complete_error. Returns
// false when it could not be shown (library or export missing).
bool setup_complete_error(DrdaConnection* conn, const char* text, void* window);

// The export the set-up dialog's Test button calls: a logon with the values
// of a filled record on private handles. Writes a text into message in every
// case (when size > 0). Returns 0 on success, -1 on failure.
extern "C" __attribute__((visibility("default"))) int driver_test(PromptRecord* record, char* message, int size);
