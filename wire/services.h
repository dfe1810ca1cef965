// The numbers of the host's services (AH of interrupt 0x62) and of the serial driver's
// functions (AH of interrupt 0x14): what the door asks for and the host answers.
#pragma once

#include <cstdint>

namespace wire {

enum class Service : uint8_t {
  yield = 1,     // gives the time slice back
  pause = 5,     // BX seconds
  pending = 10,  // messages waiting in mailbox DX
  send = 11,     // CX bytes at DS:SI to mailbox DX
  receive = 12,  // the next message of mailbox DX into CX bytes at DS:SI
  lock = 13,     // other tasks wait at their own lock until unlock
  unlock = 14,
  load = 15,            // starts the program of the command line at ES:BX on the caller's line
  task_number = 17,     // the task's number (into ES:BX and AX)
  task_table = 18,      // the task table's far address into ES:BX
  started_task = 19,    // the task the caller started last
  program_output = 21,  // a started program's output (task BX) into CX bytes at DS:DX
  run_program = 22,     // starts the program of the command line at ES:BX, its output captured
  output_waiting = 24,  // how much output of task BX waits
};

enum class Fossil : uint8_t {
  status = 0x03,        // the port's status; the carrier in bit 7 of AL
  init = 0x04,          // initialises the driver for the port
  flow_control = 0x0F,  // AL: 2 for CTS/RTS, 0 for none
  driver_set = 0x43,    // BX, CX: the driver's value, halved
  driver_value = 0x44,  // the driver's value (no port)
  driver_flags = 0x48,  // the port's flags; bit 1 for hardware flow control
};

}  // namespace wire
