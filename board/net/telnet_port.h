// A caller's telnet connection: the screen a node writes to and the keyboard it reads.
//
// The host echoes and edits lines itself, so it offers WILL ECHO and WILL SUPPRESS-GO-AHEAD at
// once.  Text is sent as it stands (the host's output already ends lines with CR LF); only the
// byte 0xFF is doubled, both ways.  The caller's data bytes are taken out a run at a time
// (TelnetInput) and the protocol library sees the commands between them.  For a transfer the connection can be
// switched to BINARY in both directions, and the bytes the caller sends can be handed to someone
// other than the line editor (a transfer program's input) while the program's output goes out
// through write().  While a transfer runs, its bytes are relayed on a thread of their own
// (relay_transfer); the port's operations may then come from both threads and take its lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "board/core/core.h"
#include "board/net/telnet_input.h"
#include "board/net/send_queue.h"

struct telnet_t;
union telnet_event_t;

namespace board {

class TelnetPort final : public CallerPort, public std::enable_shared_from_this<TelnetPort> {
 public:
  // Takes over `fd`, a connected non-blocking socket, and starts the negotiation.
  explicit TelnetPort(int fd);
  ~TelnetPort() override;
  TelnetPort(const TelnetPort&) = delete;
  TelnetPort& operator=(const TelnetPort&) = delete;

  // Bytes for the caller's screen (0xFF doubled).  Written at once as far as the socket takes
  // them; the rest waits for flush().
  void write(std::string_view bytes) override;
  bool connected() const override;
  // The same for a relayed transfer's bytes: 0xFF doubled a run at a time.
  void write_doubled(std::string_view bytes);

  // Where the data bytes the caller sends go (negotiation is taken out before).
  using Sink = std::function<void(std::string_view)>;
  void set_input(Sink sink);

  // A transfer program runs on the line: binary both ways, the caller's bytes go to the host's
  // pump for the program (HostCore::caller_input) and the program's bytes come back by write().
  bool begin_transfer() override;
  void end_transfer() override;
  bool transferring() const { return transferring_; }
  // A transfer waits while more than this is queued for the caller.
  static constexpr size_t kTransferBacklog = size_t(256) << 10;
  bool can_take_more() const override { return queued() <= kTransferBacklog; }
  // The transfer's bytes go between the socket and the program (its output read from
  // `from_program`, its input written to `to_program`) on a thread of their own, until the
  // program's output has ended, everything it wrote is out and the caller's own program has had a
  // moment to end as well (or until the caller has gone).  The port must be held by a shared_ptr
  // (the thread keeps it alive); otherwise nullptr.
  std::unique_ptr<TransferRelay> relay_transfer(int from_program, int to_program, std::string first) override;
  // A relay runs: the host's loop leaves the socket alone.
  bool relaying() const;

  // Binary mode in both directions, asked of the caller's side (or left).
  void set_binary(bool on);
  bool binary_send() const { return binary_send_; }     // the caller takes binary from us
  bool binary_receive() const { return binary_receive_; }  // the caller sends binary to us

  int fd() const;
  // Reads what the socket has and hands it to the protocol; false when the caller has gone.
  bool on_readable();
  // Writes what waits; false when the caller has gone.
  bool flush();
  // Bytes written but not yet taken by the socket (a transfer pump holds back above a limit).
  size_t queued() const;
  // No more bytes will be written: the caller's side sees the end once the queue is out.
  void shutdown_send();
  // Closes the socket (what is still queued is dropped).
  void close();

 private:
  class Relay;
  static void on_event(telnet_t* t, telnet_event_t* ev, void* self);
  void event(telnet_event_t& ev);
  bool flush_locked();
  void close_locked();

  // Held by every operation: while a relay runs, its thread and the host's loop share the port.
  // Recursive, as the input sink may write to the port from within on_readable().
  mutable std::recursive_mutex mutex_;
  int fd_;
  telnet_t* telnet_ = nullptr;
  SendQueue out_;
  Sink input_;
  TelnetInput reader_;  // the caller's bytes: data runs here, commands to telnet_
  bool broken_ = false;
  bool relaying_ = false;
  bool close_after_relay_ = false;  // close() came while a relay used the socket
  std::string relay_in_;            // the caller's data bytes for the relay's program
  bool binary_send_ = false;
  bool binary_receive_ = false;
  bool transferring_ = false;
};

}  // namespace board
