// The live tests' keyboard and mouse: input made with SendInput, as a scanner or a person would
// make it. Letters are typed by their virtual-key codes, so the keyboard layout does not matter
// for them; a capital is its key with Shift held around it, "\n" is Return.
#pragma once

#include <string_view>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace qk::live {

// How long after one character the next one starts, in seconds. A scanner types a key every few
// milliseconds; the live tests type its text all at once, in one SendInput call, with the time
// stamps of a scanner that types a character every 8 ms from now on, so that a test machine busy
// with other work cannot stretch a scan past the trigger's 0.1 s (the timing rule itself is tested
// on the simulated platform). Without them Wine would stamp each key when it enters the stream,
// which is only after the hooks answered for the key before. A person's keys come well over 0.1 s
// apart; a typist's 60 to 90 ms apart, each key in a call of its own.
inline constexpr double scannerInterval = 0;
inline constexpr double scannerStamps = 0.008;
inline constexpr double personInterval = 0.25;
inline constexpr double typistFastest = 0.06, typistSlowest = 0.09;

// Types `text` (letters, digits, space and "\n"), one character every `interval` seconds, each
// character's events in one SendInput call; with an interval of 0, the whole text in one call,
// stamped as a scanner's. False if a character cannot be typed.
bool typeText(std::string_view text, double interval);

// Types `text` as a fast typist would: one character every 60 to 90 ms (a fixed sequence of
// intervals, the same in every run), each in a SendInput call of its own.
bool typeAsTypist(std::string_view text);

// Types `text` all at once, each character as such (KEYEVENTF_UNICODE, the VK_PACKET events of
// scanners in Unicode mode and of remote desktop clients), "\n" as a carriage return.
void typeCharacters(std::string_view text);

// Types `text` all at once as a scanner in Alt mode does: each character as the left Alt held, the
// character's code with a leading 0 on the number pad, Alt released ("\n" as 013, a carriage
// return), stamped as a scanner's keys are.
void typeAltCodes(std::string_view text);

// Presses (or releases) `key` alone; with `afterScanner`, stamped 8 ms after the last key the
// scanner typed, as one hand typing right after it.
void pressKey(WORD key, bool up, bool afterScanner = false);

// Presses `modifier` (VK_CONTROL, VK_MENU, ...), types `key` with it held, and releases it.
void chord(WORD modifier, WORD key);

// Presses `key` and sends `downs` key-downs for it in all, as a held key repeats; then releases it.
void repeatKey(WORD key, int downs, double interval);

// A left click at `x`, `y` on the screen.
void click(int x, int y);

// The virtual-key code that types `c`, or 0.
WORD virtualKeyOf(char c);

} // namespace qk::live
