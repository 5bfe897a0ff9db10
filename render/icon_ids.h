/*
 * Gives names to the integers 1 to 68 that choose an icon, so callers write a name while the
 * painter takes a plain int. The same number is the index of a prebuilt slot in iconPaths and the
 * id carried by the rows of kIconTable, so renumbering a constant means moving its drawing as
 * well. Being inline constexpr, the constants work as case labels and can be included from several
 * sources without clashing.
 */
#pragma once
// Names of the icon ids of Painter::drawIcon (the int values are what the painter takes).

namespace ombrix::Icon {

inline constexpr int Power = 1;
inline constexpr int Play = 2;
inline constexpr int Stop = 3;
inline constexpr int Refresh = 4;
inline constexpr int RotateBack = 5;
inline constexpr int Shield = 6;
inline constexpr int ShieldCheck = 7;
inline constexpr int Globe = 8;
inline constexpr int Map = 9;
inline constexpr int Layers = 10;
inline constexpr int Terminal = 11;
inline constexpr int Bridge = 12;
// Must equal kGearIcon: this outline comes from buildGearIcon rather than a table row, so changing
// one number alone would draw the gear under another id.
inline constexpr int Gear = 13;
inline constexpr int Info = 14;
inline constexpr int Folder = 15;
inline constexpr int Copy = 16;
inline constexpr int Check = 17;
inline constexpr int Cross = 18;
inline constexpr int Trash = 19;
inline constexpr int Save = 20;
inline constexpr int Eye = 21;
inline constexpr int Gauge = 22;
inline constexpr int ArrowDown = 23;
inline constexpr int ArrowUp = 24;
inline constexpr int ArrowRight = 25;
inline constexpr int ChevronRight = 26;
inline constexpr int ChevronDown = 27;
inline constexpr int Bookmark = 28;
inline constexpr int Clock = 29;
inline constexpr int Search = 30;
inline constexpr int Shuffle = 31;
inline constexpr int Monitor = 32;
inline constexpr int Server = 33;
inline constexpr int Bolt = 34;
inline constexpr int Lock = 35;
inline constexpr int Anchor = 36;
inline constexpr int MapPin = 37;
inline constexpr int Sliders = 38;
inline constexpr int Flag = 39;
inline constexpr int Scale = 40;
inline constexpr int Activity = 41;
inline constexpr int Database = 42;
inline constexpr int Warning = 43;
inline constexpr int AlertCircle = 44;
inline constexpr int CrossCircle = 45;
inline constexpr int CheckCircle = 46;
inline constexpr int Bell = 47;
inline constexpr int Sun = 48;
inline constexpr int Moon = 49;
inline constexpr int HalfCircle = 50;
inline constexpr int Logo = 51;
inline constexpr int Snowflake = 52;
inline constexpr int Cloud = 53;
inline constexpr int Link = 54;
inline constexpr int Document = 55;
inline constexpr int SignIn = 56;
inline constexpr int Inbox = 57;
inline constexpr int Download = 58;
inline constexpr int Plus = 59;
inline constexpr int Grid = 60;
inline constexpr int Filter = 61;
inline constexpr int Hash = 62;
inline constexpr int Route = 63;
inline constexpr int Mail = 64;
inline constexpr int Calendar = 65;
inline constexpr int Tag = 66;
inline constexpr int TextDocument = 67;
// Also the icon iconSlot falls back to, so -1 or 69 shows this one. A higher id needs the slot
// arrays and that limit raised first.
inline constexpr int LetterC = 68;

}  // namespace ombrix::Icon
