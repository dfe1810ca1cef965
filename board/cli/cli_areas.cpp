// zelvic-host areas: a caller's echo-area slots in one network, listed and changed.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <memory>

#include "board/cli/cli.h"
#include "board/cli/nearest.h"
#include "board/base/settings.h"
#include "board/data/area_slots.h"
#include "board/data/user_store.h"
#include "util/clock.h"
#include "util/datestamp.h"

namespace board::cli {

namespace {

// Edits one caller's slot record for one network as a single read, change and write. The action
// opens the board, finds the caller and the network, loads the record, applies the changes in
// memory and stores it once at the end. Subscribing runs first, then unsubscribing, then removing,
// so a tag named for both subscribing and removal ends up without a slot. A fault found before the
// edits ends the command with nothing written; a tag that fails during them is reported and
// skipped. The table is then printed, also when no change was asked for.
std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

void print_slots(const SlotRecord& r) {
  std::printf("%-4s %-39s %6s  %s\n", "slot", "tag", "read", "selected");
  for (size_t i = 0; i < r.slots.size(); ++i) {
    const AreaSlot& s = r.slots[i];
    // An empty tag marks a free slot. The number printed is the index in the record, so the list
    // shows gaps where slots are free.
    if (s.tag.empty()) continue;
    std::printf("%-4zu %-39s %6u  %s\n", i, s.tag.c_str(), unsigned(s.read_pointer), s.selected ? "yes" : "no");
  }
}

}  // namespace

Command add_areas(CLI::App& app) {
  struct Options {
    std::string dir, network, user;
    std::vector<std::string> subscribe, unsubscribe, remove;
  };
  // CLI11 writes the parsed values into these fields after this function has returned, and the
  // action reads them later still. The action's copy of the pointer keeps them alive until then.
  auto o = std::make_shared<Options>();
  auto* sub = app.add_subcommand("areas", "list or change a caller's echo-area slots in one network");
  sub->add_option("DIR", o->dir, "board directory")->required();
  sub->add_option("NETWORK", o->network,
                  "the network: its number in the door's qwk.cfg (1 for the first) or its directory as qwk.cfg names it")
      ->required();
  sub->add_option("--user", o->user, "the caller")->required();
  sub->add_option("--subscribe", o->subscribe, "area tags to select for the caller's downloads");
  sub->add_option("--unsubscribe", o->unsubscribe,
                  "area tags to take out of the caller's downloads (the slot keeps its read pointer)");
  sub->add_option("--remove", o->remove, "area tags whose slots to free (the read pointer goes with them)");
  return {sub, [o] {
            std::string error;
            auto settings = open_board(o->dir, error);
            if (!settings) return fail(error);
            auto users = UserStore::open(settings->dir, error);
            if (!users) return fail(error);
            auto caller = users->find(o->user);
            if (!caller) return fail(no_user(o->user));
            auto networks = read_networks(*settings, error);
            if (!networks) return fail(error);
            auto network = find_network(*networks, o->network);
            if (!network) return fail("qwk.cfg has no network \"" + o->network + "\"");

            // Only an area the network lists is subscribed to: a mistyped tag would take a slot
            // that no download ever fills.
            if (!o->subscribe.empty()) {
              auto tags = network_area_tags(*settings, *network, error);
              if (!tags) return fail(error);
              for (const std::string& tag : o->subscribe) {
                // The whole tag is compared here, before it is cut to 39 characters below. This
                // loop runs through the full list before the first edit, which is why the message
                // can say that nothing was changed.
                if (std::find(tags->begin(), tags->end(), upper(tag)) != tags->end()) continue;
                std::string near = tags->empty() ? "it lists no areas" : "nearest: " + one_of(nearest(upper(tag), *tags));
                return fail(network->dos_dir + "areas.bbs has no area " + upper(tag) + " (" + near +
                            "); nothing was changed");
              }
            }
            auto loaded = load_slots(network->dir, caller->name, error);
            // No record and no error text means the caller has no slots here yet, and the command
            // goes on with an empty record. No record with an error text is a real failure; going
            // on then would end in storing an empty record over the old one.
            if (!loaded && !error.empty()) return fail(error);
            SlotRecord record = loaded.value_or(SlotRecord{});
            bool changed = false;
            int status = 0;
            for (const std::string& tag : o->subscribe) {
              // 39 characters is also the width of the tag column in print_slots. A tag of 45
              // characters is looked up and stored by its first 39.
              std::string t = upper(tag).substr(0, 39);
              int slot = record.find(t);
              if (slot < 0) {
                slot = record.first_free();
                if (slot < 0) {
                  std::cerr << "zelvic-host: all 200 slots are in use; " << t << " not subscribed\n";
                  status = 1;
                  continue;
                }
                // A new slot starts with read pointer 0. A slot that is found keeps its pointer,
                // so subscribing again after an unsubscribe resumes where the caller left off.
                record.slots[size_t(slot)] = AreaSlot{t, 0, 0};
              }
              record.slots[size_t(slot)].selected = 1;
              changed = true;
            }
            // Shared by the two options that need an existing slot. A tag without one sets the
            // exit status to 1 but does not stop the tags after it.
            auto each_slot = [&](const std::vector<std::string>& tags, auto change) {
              for (const std::string& tag : tags) {
                int slot = record.find(tag);
                if (slot < 0) {
                  std::cerr << "zelvic-host: " << caller->name << " has no slot for " << upper(tag) << "\n";
                  status = 1;
                  continue;
                }
                change(record.slots[size_t(slot)]);
                changed = true;
              }
            };
            each_slot(o->unsubscribe, [](AreaSlot& slot) { slot.selected = 0; });  // the read pointer stays
            each_slot(o->remove, [](AreaSlot& slot) { slot = AreaSlot{}; });       // a free slot again
            if (changed) {
              util::SystemClock clock;
              util::DateStamp now;
              util::datestamp_now(now, clock);
              record.saved_date = now.day_number;  // so that the download offers the network
              if (!store_slots(network->dir, caller->name, record, error)) return fail(error);
            }
            std::printf("%s (%s), %s:\n", network->description.c_str(), network->dos_dir.c_str(),
                        caller->name.c_str());
            if (!loaded && !changed) std::printf("no slots\n");
            else print_slots(record);
            // Status 1 can go together with stored changes: of two tags to remove, one found and
            // one unknown, the first is freed and saved.
            return status;
          }};
}

}  // namespace board::cli
