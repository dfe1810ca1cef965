// Byte layouts of the records the host shares with its tasks, per host version.  The host
// stand-in lays its records out by these offsets; the door reads and writes single fields at them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wire {

enum class HostVersion : uint8_t { v7_0, v6_69B };

namespace attach_info {
constexpr size_t size = 22;
constexpr size_t code = 0;  // 7 = attach information, 8 = the caller has gone
constexpr size_t node = 2;
constexpr size_t door_mailbox = 4;
constexpr size_t node_mailbox = 6;
constexpr size_t user_table = 8;
constexpr size_t node_table = 12;
constexpr size_t node_count = 16;
constexpr size_t host_config = 18;
constexpr uint16_t code_attach = 7;
constexpr uint16_t code_gone = 8;
}  // namespace attach_info

namespace user_record {
constexpr size_t size = 620;
constexpr size_t name = 0, name_width = 32;
constexpr size_t alias = 32, alias_width = 32;
constexpr size_t call_date = 176;
constexpr size_t call_time = 178;
constexpr size_t msgbase_date = 206;
constexpr size_t msgbase_time = 208;
constexpr size_t folder_skip = 470;    // 64 bits
constexpr size_t folder_access = 478;  // 64 bits
constexpr size_t library_access = 494;  // 64 bits on host 7.0, 32 bits on host 6.69B
constexpr size_t user_flags = 502;
constexpr size_t file_tag = 508, file_tag_width = 44;
constexpr size_t bulletin_time = 552;
constexpr size_t files_date = 560;
constexpr uint16_t flag_sees_private = 0x20;
inline constexpr int library_bits(HostVersion v) { return v == HostVersion::v7_0 ? 64 : 32; }
}  // namespace user_record

namespace node_status {
constexpr size_t size = 100;
constexpr size_t screen_mode = 18;
constexpr size_t activity = 26, activity_width = 20;
}  // namespace node_status

namespace host_config {
constexpr size_t folder_count = 64;
constexpr size_t folder_name_width = 30;
inline constexpr size_t folder_names(HostVersion v) { return v == HostVersion::v7_0 ? 3686 : 1954; }
constexpr size_t size = 3686 + folder_count * folder_name_width;
}  // namespace host_config

namespace task_entry {
constexpr size_t size = 88;
constexpr size_t state = 16;  // -1 once the task has ended
// How a program the host started for a task ended, written before its state word becomes -1:
// 0 when it succeeded (an archiver or transfer program that ended with status 0, a transfer whose
// file was stored), else not 0 (0xFFFF while it runs).  A word of this host's own.
constexpr size_t program_result = 18;
}  // namespace task_entry

// Mailboxes every task knows.
constexpr uint16_t kHostMailbox = 0;
constexpr uint16_t kAttachMailbox = 1;

// Command and reply codes of the mailboxes.
namespace code {
constexpr uint16_t text = 1;       // text to show / an input line
constexpr uint16_t transfer_done = 7;
constexpr uint16_t reset_3 = 8;
constexpr uint16_t gone = 8;       // reply: the caller has gone
constexpr uint16_t version = 11;   // reply: the version text
constexpr uint16_t reset_2 = 13;
constexpr uint16_t reset_1 = 14;
constexpr uint16_t user_changed = 22;
constexpr uint16_t transfer_start = 23;
constexpr uint16_t transfer_end = 24;
constexpr uint16_t ask_version = 25;
constexpr uint16_t data_request = 28;
constexpr uint16_t long_text = 33;
// This host's own: the door posts replies now (a word after the node: 1 from now on, 0 no more),
// so that a caller's hang-up lets it finish them rather than be stopped inside one.
constexpr uint16_t posting = 40;
}  // namespace code

namespace long_text_message {
constexpr size_t size = 142;
constexpr size_t text = 2;
constexpr size_t completion = 6;
constexpr size_t nodes = 10;
constexpr size_t max_nodes = 65;
constexpr size_t task = 140;
constexpr uint16_t end_of_nodes = 255;
}  // namespace long_text_message

namespace data_request_message {
constexpr size_t size = 12;
constexpr size_t request = 2;
constexpr size_t task = 6;
constexpr size_t completion = 8;
}  // namespace data_request_message

namespace request_block {
constexpr size_t size = 20;
constexpr size_t operation = 0;
constexpr size_t database = 2;
constexpr size_t data = 4;
constexpr size_t length = 8;
constexpr size_t key = 12;
constexpr size_t extra = 16;
constexpr size_t result = 18;
}  // namespace request_block

}  // namespace wire
