/*
 * Builds each command text by putting a fixed code in front of its arguments, and cuts reply
 * fields by position with Copy, counting from 1.
 */
#include "link/commands.h"

#include "link/hex_fields.h"
#include "link/text.h"

namespace tolvex::cmd {

// kBaudCodes at the same index gives the one-character code that SetBaudRate sends.
const std::array<const char*, kSettingsCount> kSettingsTable = {
    "4800,n,8,1",   "4800,e,8,1",   "9600,n,8,1",   "9600,e,8,1",  "19200,n,8,1",
    "19200,e,8,1",  "38400,n,8,1",  "38400,e,8,1",  "57600,n,8,1", "57600,e,8,1",
    "115200,n,8,1", "115200,e,8,1", "230400,n,8,1", "230400,e,8,1"};

const std::array<char, kSettingsCount> kBaudCodes = {'0', '1', '2', '3', '4', '5', '6',
                                                     '7', '8', '9', 'A', 'B', 'C', 'D'};

// An index out of range gives an empty code, so SetBaudRate then sends a bare "I00E"; index 5
// gives '5', making "I00E5".
std::string BaudCode(int settings_index) {
  if (settings_index < 0 || settings_index >= kSettingsCount) return "";
  return std::string(1, kBaudCodes[size_t(settings_index)]);
}

std::string SetReaderId(const std::string& serial, const std::string& reader_id) {
  return "I00C" + serial + reader_id;
}

std::string SetMode(int mode, int wiegand, int rs485) {
  return "I00A" + std::to_string(mode) + std::to_string(wiegand) + std::to_string(rs485);
}

std::string SetBaudRate(int settings_index) {
  return "I00E" + BaudCode(settings_index);
}
std::string AddFinger(const std::string& n) {
  return "I00M" + n;
}
std::string DeleteFinger(const std::string& n) {
  return "I00N" + n;
}
std::string ReadFingerId(const std::string& n) {
  return "I00O" + n;
}

// A '0' separates the finger number from the ID, whose byte pairs ReverseHexBytes turns around:
// "0102030405060708" is sent as "0807060504030201".
std::string WriteFingerId(const std::string& n, const std::string& finger_id) {
  return "I01O" + n + "0" + ReverseHexBytes(finger_id);
}

std::string ReadTemplateBlock(const std::string& n, int block_digit) {
  return "I00P" + n + std::to_string(block_digit);
}

std::string WriteTemplateBlock(const std::string& n, int block_digit, const std::string& block) {
  return "I00P" + n + std::to_string(block_digit) + block;
}

std::string AddressField(const std::string& reply) {
  return Copy(reply, 3, 2);
}
std::string SerialField(const std::string& reply) {
  return Copy(reply, 6, 8);
}
std::string VersionField(const std::string& reply) {
  return Copy(reply, 6, 8);
}
std::string ModeDigit(const std::string& reply, int n) {
  return Copy(reply, 6 + n, 1);
}
// Index 6 is position 7 when the LF counts as 1.
bool IsKeyReply(const uint8_t* rx_buffer) {
  return rx_buffer[6] == 'K';
}

// Drops the first seven characters and the last three (checksum pair and CR), so a 14-character
// reply gives characters 8 to 11.
std::string KeyText(const std::string& reply) {
  const int n = int(reply.size());
  return n > 10 ? Copy(reply, 8, n - 10) : "";
}

std::string CardIdField(const std::string& reply) {
  return Copy(reply, 8, 8);
}
std::string FingerIdField(const std::string& reply) {
  return Copy(reply, 7, 16);
}
std::string TemplateBlockField(const std::string& reply) {
  return Copy(reply, 6, 256);
}

}  // namespace tolvex::cmd
