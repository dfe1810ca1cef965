/*
 * Finds the time a download starts from, in the caller's stored pointer record or else in his user
 * record. One entry point only looks; the other may ask the caller and can replace the stored
 * record. Both take a new record from the same helper.
 */
#include "qwk/scan_time.h"

#include <string>

#include "run/door.h"
#include "host/console.h"
#include "host/records.h"
#include "util/datestamp.h"

namespace qwk {
namespace {

constexpr int kPromptTimeout = 120;

std::string stamp_text(host::DoorIo d, uint16_t day, uint16_t time) {
  util::DateStamp s;
  s.day_number = day;
  s.packed_time = time;
  util::datestamp_text(s, d.host.clock());
  return s.text;
}

// A record made anew from the caller's message-base and file-scan times.
run::HighPointerRecord fresh_record(host::DoorIo d, uint32_t download_time) {
  host::UserRecordView user(d.host);
  run::HighPointerRecord fresh;
  fresh.download_time = download_time;
  fresh.scan_date = user.msgbase_date();
  fresh.scan_time = user.msgbase_time();
  fresh.files_scan_date = user.files_date();
  return fresh;
}

}  // namespace

run::HighPointerRecord scan_time_in_force(host::DoorIo d) {
  if (auto stored = run::read_high_pointers(d)) return *stored;
  return fresh_record(d, 0);
}

void choose_scan_time(host::DoorIo d, run::HighPointerRecord& record) {
  host::UserRecordView user(d.host);
  if (auto stored = run::read_high_pointers(d)) {
    record = *stored;
    // Equal times raise no question, yet the record is still replaced below.
    if (record.scan_date != user.msgbase_date() || record.scan_time != user.msgbase_time()) {
      host::host_printf(d.host, "1] Stored QWK Msg Base time: %s\r",
                        stamp_text(d, record.scan_date, record.scan_time).c_str());
      host::host_printf(d.host, "2] Zelvic Msg Base time: %s\r",
                        stamp_text(d, user.msgbase_date(), user.msgbase_time()).c_str());
      host::host_printf(d.host, "Select: ");
      std::string answer;
      // A negative result keeps the stored record just as "1" does; any other answer falls through
      // to the replacement.
      if (host::host_input(d.host, answer, 10, kPromptTimeout) < 0 || answer == "1") return;
    }
    run::remove_high_pointers(d);
  }
  // The argument is read before the assignment, so the download time outlives the change of
  // record.
  record = fresh_record(d, record.download_time);
  run::store_high_pointers(d, record);
}

}  // namespace qwk
