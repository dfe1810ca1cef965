#include "host/fossil.h"

namespace host {
namespace {

wire::Registers fossil(HostLink& link, uint8_t function, wire::Registers r, bool with_port = true) {
  r.set_ah(function);
  if (with_port) r.dx = link.node;
  link.ints().int86(wire::kFossilInterrupt, r);
  return r;
}

}  // namespace

bool fossil_carrier(HostLink& link) { return (fossil(link, 0x03, {}).al() & 0x80) != 0; }

void fossil_init(HostLink& link) { fossil(link, 0x04, {}); }

void fossil_flow_control(HostLink& link, uint8_t mode) {
  wire::Registers r;
  r.set_al(mode);
  fossil(link, 0x0F, r);
}

uint16_t serial_driver_value(HostLink& link) { return fossil(link, 0x44, {}, false).ax; }

void serial_driver_set(HostLink& link, uint16_t bx, uint16_t cx) {
  wire::Registers r;
  r.bx = bx;
  r.cx = cx;
  fossil(link, 0x43, r);
}

uint16_t serial_driver_flags(HostLink& link) { return fossil(link, 0x48, {}).ax; }

}  // namespace host
