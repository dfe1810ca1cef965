// The node's serial port through the FOSSIL interface (interrupt 0x14, port = node number) and
// the host's serial driver functions used when the door resets the port.
#pragma once

#include <cstdint>

#include "host/link.h"

namespace host {

bool fossil_carrier(HostLink& link);                 // function 03h, AL bit 7
void fossil_init(HostLink& link);                    // function 04h
void fossil_flow_control(HostLink& link, uint8_t mode);  // function 0Fh
uint16_t serial_driver_value(HostLink& link);        // driver function 44h (no port)
void serial_driver_set(HostLink& link, uint16_t bx, uint16_t cx);  // driver function 43h
uint16_t serial_driver_flags(HostLink& link);        // driver function 48h

}  // namespace host
