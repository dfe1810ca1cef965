#include "host/programs.h"

#include <string>

#include "host/console.h"
#include "host/fossil.h"
#include "wire/layout.h"
#include "wire/services.h"
#include "host/services.h"

namespace host {
namespace {

constexpr uint16_t kEnded = 0xFFFF;

wire::Registers call(HostLink& link, wire::Service service, wire::Registers r) {
  r.set_ah(uint8_t(service));
  link.ints().int86(wire::kHostInterrupt, r);
  return r;
}

// Puts the command line into the door's segment; false when it does not fit.
bool place_line(HostLink& link, ProgramBuffers& b, std::string_view line) {
  if (line.size() + 1 > ProgramBuffers::kCommandLine) return false;
  link.memory().write_text(b.command_line, ProgramBuffers::kCommandLine, line);
  return true;
}

wire::Registers start_registers(ProgramBuffers& b, uint16_t mode) {
  wire::Registers r;
  r.es = b.command_line.segment;
  r.bx = b.command_line.offset;
  r.cx = mode;
  r.dx = 1;
  return r;
}

uint16_t started_task(HostLink& link) {
  for (;;) {
    uint16_t t = call(link, wire::Service::started_task, {}).ax;
    if (t != 0) return t;
    host_yield(link);
  }
}

bool task_ended(HostLink& link, uint16_t task) {
  return link.memory().read16(link.task_entry(task).plus(wire::task_entry::state)) == kEnded;
}

// How the ended task's program fared, as the host wrote it beside the state word.
bool task_succeeded(HostLink& link, uint16_t task) {
  return link.memory().read16(link.task_entry(task).plus(wire::task_entry::program_result)) == 0;
}

// The caller has gone while a program runs: give the line a moment, then end.
void watch_carrier(HostLink& link) {
  if (fossil_carrier(link)) return;
  host_pause(link, 3);
  host_end(wire::door_exit::hung_up);
}

}  // namespace

int host_exec(HostLink& link, ProgramBuffers& b, std::string_view line, uint16_t mode, uint16_t limit_mib) {
  if (!place_line(link, b, line)) return -1;
  wire::Registers start = start_registers(b, mode);
  start.si = limit_mib;
  if (call(link, wire::Service::run_program, start).ax == 0) return -1;
  uint16_t task = started_task(link);
  while (!task_ended(link, task)) {
    watch_carrier(link);
    wire::Registers r;
    r.bx = task;
    if (int16_t(call(link, wire::Service::output_waiting, r).ax) > 0) {
      wire::Registers q;
      q.bx = task;
      q.ds = b.output.segment;
      q.dx = b.output.offset;
      q.cx = ProgramBuffers::kOutput;
      int n = int16_t(call(link, wire::Service::program_output, q).ax);
      if (n > int(ProgramBuffers::kOutput)) n = int(ProgramBuffers::kOutput);
      if (n > 0) {
        std::string text(size_t(n), '\0');
        link.memory().read(b.output, text.data(), size_t(n));
        host_puts(link, text);
      }
    }
    host_yield(link);
  }
  return task_succeeded(link, task) ? 0 : 1;
}

int host_run(HostLink& link, ProgramBuffers& b, std::string_view line, uint16_t mode) {
  if (!place_line(link, b, line)) {
    host_printf(link, "Cannot load loadtask\r");
    return -1;
  }
  host_lock(link);
  while (host_pending(link, wire::kAttachMailbox) != 0) host_yield(link);
  host_send(link, wire::kAttachMailbox, link.attach_area, wire::attach_info::size);
  uint16_t answer = call(link, wire::Service::load, start_registers(b, mode)).ax;
  if (answer != 1 && host_pending(link, wire::kAttachMailbox) != 0) {
    // Nobody took it: another task starting on this host must not attach as this door.  The
    // copy goes into the message buffer, so the door's own copy stays as it is.
    host_receive(link, wire::kAttachMailbox, link.message, wire::attach_info::size);
  }
  host_unlock(link);
  if (answer != 1) {
    host_printf(link, "Cannot load loadtask\r");
    host_yield(link);
    return -1;
  }
  uint16_t task = started_task(link);
  while (!task_ended(link, task)) {
    watch_carrier(link);
    host_yield(link);
  }
  return task;
}

int host_transfer(HostLink& link, ProgramBuffers& b, std::string_view line) {
  host_command(link, wire::code::transfer_start);
  int task = host_run(link, b, line, 3);
  host_command(link, wire::code::transfer_end);
  host_command(link, wire::code::transfer_done);
  if (task < 0) return -1;
  return task_succeeded(link, uint16_t(task)) ? 0 : 1;
}

}  // namespace host
