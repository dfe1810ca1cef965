// The host's task services on interrupt 0x62 and the data-service request.
#pragma once

#include <cstdint>

#include "host/link.h"

namespace host {

// Gives the time slice back while the task waits for something that may take a while (the caller,
// a program, another node).
void host_yield(HostLink& link);
// Gives the time slice back while the task waits for what the host completes at once (a data
// request, a long text): the answer is looked for before the task sleeps on it.
void host_yield_for_answer(HostLink& link);
void host_pause(HostLink& link, uint16_t count);
// How many messages wait in `mailbox`.  A task that asks between yields while it waits for the
// caller passes Answer::later: the host is mostly asleep then, and looking for the answer before
// sleeping on it would only burn the time it is about to give back.
uint16_t host_pending(HostLink& link, uint16_t mailbox, wire::Interrupts::Answer when = wire::Interrupts::Answer::at_once);
void host_send(HostLink& link, uint16_t mailbox, wire::FarPtr block, uint16_t length);
// The same without waiting for the host's answer (wire::Interrupts::post): `block` stays as it is
// until the send is settled (by the next call to the host).
void host_send_posted(HostLink& link, uint16_t mailbox, wire::FarPtr block, uint16_t length);
// Receives one message into `buffer` (at most `size` bytes); repeats while the host answers -2.
uint16_t host_receive(HostLink& link, uint16_t mailbox, wire::FarPtr buffer, uint16_t size);
void host_lock(HostLink& link);
void host_unlock(HostLink& link);

// Sends the 4-byte command (code, the caller's node) to the mailbox this build uses for it.
void host_command(HostLink& link, uint16_t code);
// Tells the host that the door posts replies now (true), or no longer (false).
void host_posting(HostLink& link, bool posting);

// A data-service request (command 28); waits until the host has completed it.
int16_t host_request(HostLink& link, uint16_t operation, int16_t database, wire::FarPtr data, wire::FarPtr length,
                     wire::FarPtr key, uint16_t extra);

}  // namespace host
