// The RS-232 port: the line-settings byte, flow control, open and closed, a
// 16-byte transmit buffer that empties at the line's speed, and a receive
// buffer that keeps what arrives until the program polls for it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "vi630/terminal.h"

namespace vi630 {

namespace {
constexpr unsigned kBaud[16] = {0,     150,   300,   600,   1200, 2400, 4800, 9600,
                                19200, 38400, 57600, 0,     0,    0,    0,    0};
}

// INT 21h function 1Ch: BH 01h line settings (AL), 02h flow control (AL),
// 04h with AL 03h programs the port with them.
void SerialPort::Configure(Terminal& t, REGS& in, REGS& out) {
  out = in;
  switch (in.h.bh) {
    case 0x01: {
      uint8_t b = in.h.al;
      settings.byte = b;
      // A rate code the firmware does not know leaves the rate as it was.
      if (kBaud[b >> 4] != 0) settings.baud = kBaud[b >> 4];
      switch ((b >> 2) & 3) {
        case 1: settings.parity = 'O'; break;
        case 3: settings.parity = 'E'; break;
        default: settings.parity = 'N'; break;
      }
      settings.stopBits = (b & 0x02) ? 2 : 1;
      settings.dataBits = (b & 0x01) ? 8 : 7;
      break;
    }
    case 0x02:
      settings.flow = in.h.al <= 2 ? in.h.al : 0;
      break;
    case 0x04:
      Drain(t);
      if (line) line->Apply(settings);
      break;
    default:
      break;
  }
}

void SerialPort::Send(Terminal& t, uint8_t b) {
  if (!isOpen) return;  // a closed port drops what is sent to it
  Transmit(t);
  while (transmitQueue.size() >= kTransmitBuffer) {
    t.AdvanceTo(transmitQueue.front().second);
    Transmit(t);
  }
  // Back-to-back bytes follow each other at the exact line rate; the
  // clock sees each leave at the first whole microsecond after it has.
  double start = std::max(static_cast<double>(t.clock.now), lastByteEnd);
  lastByteEnd = start + settings.ByteDuration();
  transmitQueue.emplace_back(b, static_cast<uint64_t>(std::ceil(lastByteEnd - 1e-6)));
}

void SerialPort::Transmit(Terminal& t) {
  uint8_t block[64];
  size_t n = 0;
  while (!transmitQueue.empty() && transmitQueue.front().second <= t.clock.now) {
    block[n++] = transmitQueue.front().first;
    transmitQueue.pop_front();
    if (n == sizeof block) {
      for (size_t i = 0; i < n; ++i) if (onSent) onSent(block[i]);
      if (line) line->Write(block, n);
      sent += n;
      n = 0;
    }
  }
  if (n > 0) {
    for (size_t i = 0; i < n; ++i) if (onSent) onSent(block[i]);
    if (line) line->Write(block, n);
    sent += n;
  }
}

void SerialPort::Drain(Terminal& t) {
  if (!transmitQueue.empty()) {
    if (t.clock.realTime) t.AdvanceTo(transmitQueue.back().second);
    else t.clock.now = std::max(t.clock.now, transmitQueue.back().second);
  }
  Transmit(t);
}

std::optional<uint64_t> SerialPort::NextDeparture() const {
  if (transmitQueue.empty()) return std::nullopt;
  return transmitQueue.front().second;
}

void SerialPort::Arrive(Terminal& t, const uint8_t* data, size_t n) {
  if (!isOpen) {
    dropped += n;
    t.Note("serial port closed: " + std::to_string(n) + " received byte(s) dropped");
    return;
  }
  size_t room = kReceiveBuffer - receiveBuffer.size();
  size_t taken = std::min(room, n);
  receiveBuffer.insert(receiveBuffer.end(), data, data + taken);
  received += taken;
  if (taken > 0 && recordReceived) recordReceived(data, taken);
  if (taken < n) {
    dropped += n - taken;
    t.Note("serial receive buffer full: " + std::to_string(n - taken) + " byte(s) lost");
  }
}

void SerialPort::ReadFromLine(Terminal& t) {
  if (!line) return;
  uint8_t block[4096];
  for (;;) {
    size_t room =
        isOpen ? kReceiveBuffer - receiveBuffer.size() - staged.size() : sizeof block;
    if (room == 0) return;  // the line keeps the rest until there is room
    size_t n = line->Read(block, std::min(room, sizeof block));
    if (n == 0) return;
    if (!isOpen) {
      dropped += n;
    } else if (t.replayable) {
      staged.insert(staged.end(), block, block + n);
    } else {
      receiveBuffer.insert(receiveBuffer.end(), block, block + n);
      received += n;
      if (recordReceived) recordReceived(block, n);
    }
  }
}

void SerialPort::Admit() {
  if (!isOpen || staged.empty()) return;
  std::vector<uint8_t> block(staged.begin(), staged.end());
  staged.clear();
  receiveBuffer.insert(receiveBuffer.end(), block.begin(), block.end());
  received += block.size();
  if (recordReceived) recordReceived(block.data(), block.size());
}

// INT 33h: AH 01h receive, 02h send, 03h open, 04h close.
void SerialPort::Service(Terminal& t, REGS& in, REGS& out) {
  out = in;
  switch (in.h.ah) {
    case 0x01:
      t.source->Update(t);
      t.source->Poll(t);
      ReadFromLine(t);
      if (t.replayable) Admit();
      if (isOpen && !receiveBuffer.empty()) {
        out.h.ah = 0x00;
        out.h.al = receiveBuffer.front();
        receiveBuffer.pop_front();
      } else {
        out.h.ah = 0x01;
        out.h.al = 0x00;
      }
      t.Advance(kPollCost);
      t.RefreshQuiet();
      break;
    case 0x02:
      Send(t, in.h.al);
      break;
    case 0x03:
      isOpen = true;
      break;
    case 0x04:
      Drain(t);
      isOpen = false;
      break;
    default:
      break;
  }
}

}  // namespace vi630
