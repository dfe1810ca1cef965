/*
 * Lets the replies of one upload share what they find out through d.posting, and does each step
 * singly when no session is active. The outermost PostingSession resets that state and marks it
 * active; one made inside it leaves d.posting alone. For each reply, posting_base hands out a
 * handle and posting_base_done must take it back, while marks wait in the list of bases until the
 * outermost session ends.
 */
#include "rep/posting_session.h"

#include <algorithm>
#include <exception>

#include "echo/area_kind.h"
#include "echo/hwm.h"
#include "rep/msgid.h"
#include "rep/pending_post.h"
#include "run/door.h"
#include "run/door_id.h"
#include "squish/kit.h"

namespace rep {
namespace {

std::vector<run::OpenSquishBase>::iterator find_base(run::UploadPosting& p, const std::string& area_path) {
  return std::find_if(p.bases.begin(), p.bases.end(),
                      [&](const run::OpenSquishBase& b) { return b.area_path == area_path; });
}

squish::KitArea* open_base(run::Door& d, const std::string& area_path) {
  return squish::open_area(d.kit, echo::squish_base_path(area_path), squish::kAreaOpenOrCreate,
                           squish::kAreaTypeSquish);
}

}  // namespace

PostingSession::PostingSession(run::Door& d) : d_(d), directories_(d.fs), owner_(!d.posting.active) {
  if (owner_) {
    d_.posting = {};
    d_.posting.active = true;
  }
}

PostingSession::~PostingSession() {
  if (!owner_) return;
  run::UploadPosting& p = d_.posting;
  // A door that ends in the middle of the packet leaves the counter at its block's end and the
  // marks where they were: both only ever err on the safe side, and neither may wait for the
  // host now.
  const bool ending = std::uncaught_exceptions() > 0;
  if (!ending) finish_msgid_serials(d_, p.msgid);
  rep_end_pending_notes(d_);
  // A base may be listed without an open handle, after a failed reply, or without a mark, when no
  // reply got as far as posting_squish_mark.
  for (run::OpenSquishBase& b : p.bases) {
    squish::close_area(b.area);
    if (b.mark && !ending) echo::hwm_store(d_, b.area_path, *b.mark);
  }
  d_.posting = {};
}

squish::KitArea* posting_base(run::Door& d, const std::string& area_path) {
  run::UploadPosting& p = d.posting;
  if (!p.active) return open_base(d, area_path);
  auto it = find_base(p, area_path);
  if (it != p.bases.end() && it->area) {
    // The handle is closed and cleared before the base is opened again, so that a failed open
    // below leaves no closed handle in the entry for the destructor or a later reply to use.
    if (squish::area_files_current(it->area)) return it->area;
    squish::close_area(it->area);
    it->area = nullptr;
  }
  squish::KitArea* area = open_base(d, area_path);
  if (!area) return nullptr;
  // A base opened again keeps its entry, and with it the mark an earlier reply left there.
  if (it == p.bases.end()) it = p.bases.insert(p.bases.end(), run::OpenSquishBase{area_path, nullptr, std::nullopt});
  it->area = area;
  return area;
}

void posting_base_done(run::Door& d, squish::KitArea* area, bool failed) {
  run::UploadPosting& p = d.posting;
  // Looked up by handle: one that no entry holds was opened for a single post and is closed here.
  auto it = std::find_if(p.bases.begin(), p.bases.end(), [&](const run::OpenSquishBase& b) { return b.area == area; });
  if (it == p.bases.end()) {
    squish::close_area(area);
    return;
  }
  if (failed) {
    squish::close_area(area);
    // The entry itself stays, since it may hold the mark of an earlier reply that did get in.
    it->area = nullptr;
  }
}

void posting_squish_mark(run::Door& d, const std::string& area_path, uint32_t mark) {
  run::UploadPosting& p = d.posting;
  auto it = p.active ? find_base(p, area_path) : p.bases.end();
  if (it == p.bases.end()) {
    echo::hwm_store(d, area_path, mark);
    return;
  }
  it->mark = mark;
}

std::string posting_control_name(run::Door& d) {
  run::UploadPosting& p = d.posting;
  if (!p.active) return run::control_name(d.fs);
  if (!p.control_name) p.control_name = run::control_name(d.fs);
  return *p.control_name;
}

std::optional<uint32_t> posting_msgid_serial(run::Door& d) {
  if (!d.posting.active) return next_msgid_serial(d);
  return next_msgid_serial(d, d.posting.msgid);
}

}  // namespace rep
