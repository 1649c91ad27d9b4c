#pragma once

#include <QString>

// The enumerations the whole sync model shares (stored as INTEGER ordinals)
// and the names under which three of them travel to the note service. They
// live here, below the model, so that the model and the sync client agree on
// one definition.
namespace qx {

enum TSyncOperation : int { soNone = 0, soCreate = 1, soUpdate = 2, soDelete = 3 };
enum TAccessLevel : int { alPrivate = 0, alPublic = 1 };
enum TCategoryType : int { ctNormal = 0, ctDefault = 1, ctSystem = 2, ctVirtualCategory = 3 };
enum TAttachmentType : int { Attachment = 0, Embedded = 1 };

inline constexpr const char* AccessLevelNames[] = {"private", "public"};
// A virtual root never goes to the server, hence "error".
inline constexpr const char* CategoryTypeNames[] = {"normal", "default", "system", "error"};
inline constexpr const char* AttachmentTypeNames[] = {"attachment", "embedded"};

inline QString WireName(TAccessLevel v) { return QString::fromLatin1(AccessLevelNames[v]); }
inline QString WireName(TCategoryType v) { return QString::fromLatin1(CategoryTypeNames[v]); }
inline QString WireName(TAttachmentType v) { return QString::fromLatin1(AttachmentTypeNames[v]); }

} // namespace qx
