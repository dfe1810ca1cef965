// Views of the host's shared records: single fields read and written in place.
#pragma once

#include <cstdint>
#include <string>

#include "host/link.h"

namespace host {

class UserRecordView {
 public:
  explicit UserRecordView(HostLink& link) : link_(link), at_(link.user_record) {}
  // The record of the caller on another node.
  UserRecordView(HostLink& link, uint16_t node);

  std::string name() const;
  std::string alias() const;
  uint16_t call_date() const;
  uint16_t call_time() const;
  uint16_t msgbase_date() const;
  uint16_t msgbase_time() const;
  void set_msgbase(uint16_t date, uint16_t time);
  bool folder_skip(int folder) const;
  bool folder_access(int folder) const;
  bool library_access(int library) const;
  uint16_t user_flags() const;
  std::string file_tag() const;
  uint32_t bulletin_time() const;
  void set_bulletin_time(uint32_t t);
  uint16_t files_date() const;

 private:
  bool bit(size_t field, int n, int bits) const;
  HostLink& link_;
  wire::FarPtr at_;
};

class NodeStatusView {
 public:
  NodeStatusView(HostLink& link, uint16_t node) : link_(link), at_(link.node_status(node)) {}
  int16_t screen_mode() const;
  std::string activity() const;
  void set_activity(const std::string& text);

 private:
  HostLink& link_;
  wire::FarPtr at_;
};

// A host folder's name from HostConfig; empty = not in use.
std::string host_folder_name(HostLink& link, int folder);

}  // namespace host
