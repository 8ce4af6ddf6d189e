#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace tolvex {

// The reader's vocabulary: every command text the program sends, and where
// each reply field sits (positions counted from 1 at the reply's LF).
namespace cmd {

// The 14 line settings, in the order of the baud-rate list.
constexpr int kSettingsCount = 14;
extern const std::array<const char*, kSettingsCount> kSettingsTable;
// Index of "19200,e,8,1", the start-up and factory line settings.
constexpr int kDefaultSettingsIndex = 5;

// One character per settings index. 230400 baud carries "C" and "D", the
// continuation of "A" and "B", so every code stays one character long.
extern const std::array<char, kSettingsCount> kBaudCodes;
std::string BaudCode(int settings_index);

inline const std::string kProbe = "I00B";
inline const std::string kReadVersion = "I00V";
inline const std::string kReadMode = "I00A";
inline const std::string kReadCard = "I00F";
inline const std::string kFactoryReset = "I00R00";
inline const std::string kTemplateOpen = "I00L0";
inline const std::string kTemplateClose = "I00L1";

constexpr int kProbeReplyLength = 16;
constexpr int kTemplateOpenReplyLength = 8;
constexpr int kMinCardReplyLength = 10;

std::string SetReaderId(const std::string& serial, const std::string& reader_id);
std::string SetMode(int mode, int wiegand, int rs485);
std::string SetBaudRate(int settings_index);
std::string AddFinger(const std::string& finger_no);
std::string DeleteFinger(const std::string& finger_no);
std::string ReadFingerId(const std::string& finger_no);
// finger_id as the operator reads it; the reader takes its byte pairs reversed.
std::string WriteFingerId(const std::string& finger_no, const std::string& finger_id);
std::string ReadTemplateBlock(const std::string& finger_no, int block_digit);
std::string WriteTemplateBlock(const std::string& finger_no, int block_digit,
                               const std::string& block);

// Reply fields.
std::string AddressField(const std::string& reply);        // "I00B", 3..4
std::string SerialField(const std::string& reply);         // "I00B", 6..13
std::string VersionField(const std::string& reply);        // "I00V", 6..13
std::string ModeDigit(const std::string& reply, int n);    // "I00A", 6 + n, n = 0..2
bool IsKeyReply(const uint8_t* rx_buffer);                 // "I00F", "K" at 7
std::string KeyText(const std::string& reply);             // "I00F", 8..n-3
std::string CardIdField(const std::string& reply);         // "I00F", 8..15
std::string FingerIdField(const std::string& reply);       // "I00O", 7..22, as sent
std::string TemplateBlockField(const std::string& reply);  // "I00P", 6..261

}  // namespace cmd
}  // namespace tolvex
