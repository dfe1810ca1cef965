/*
 * Wraps the serial port's driver calls: the shared helper loads AH with the function number,
 * raises the interrupt and hands back the answered registers, from which the callers take AL or
 * AX.
 */
#include "host/fossil.h"

#include "wire/services.h"
namespace host {
namespace {

// Works on its own copy of the registers. With with_port false, DX stays as the caller passed it.
wire::Registers fossil(HostLink& link, wire::Fossil function, wire::Registers r, bool with_port = true) {
  r.set_ah(uint8_t(function));
  if (with_port) r.dx = link.node;
  link.ints().int86(wire::kFossilInterrupt, r);
  return r;
}

}  // namespace

// For example, AL 0x90 masked with 0x80 gives true, 0x10 gives false.
bool fossil_carrier(HostLink& link) { return (fossil(link, wire::Fossil::status, {}).al() & 0x80) != 0; }

void fossil_init(HostLink& link) { fossil(link, wire::Fossil::init, {}); }

void fossil_flow_control(HostLink& link, uint8_t mode) {
  wire::Registers r;
  r.set_al(mode);
  fossil(link, wire::Fossil::flow_control, r);
}

uint16_t serial_driver_value(HostLink& link) { return fossil(link, wire::Fossil::driver_value, {}, false).ax; }

void serial_driver_set(HostLink& link, uint16_t bx, uint16_t cx) {
  wire::Registers r;
  r.bx = bx;
  r.cx = cx;
  fossil(link, wire::Fossil::driver_set, r);
}

uint16_t serial_driver_flags(HostLink& link) { return fossil(link, wire::Fossil::driver_flags, {}).ax; }

}  // namespace host
