#pragma once

#include <QString>

namespace qx {

// The note content cipher: DES-CBC with PKCS7 padding under a key that is also
// the IV, derived from the password and the account's user identifier, so one
// password gives a different key in every account. The cipher text is
// upper-case hex; other clients read and write the same form.
QString EncryptNoteContent(const QString& content, const QString& userID, const QString& password);

// The note HTML back from its cipher text. A wrong password (or damaged cipher
// text) raises ECryptographicException with "笔记内容解密失败，请确认密码是否正确。";
// cipher text that is not made of whole blocks raises "Illegal cipher text.".
QString DecryptNoteContent(const QString& cipherText, const QString& userID, const QString& password);

// The stored and synchronised form of a note password: its ASCII bytes in
// Base64, with CR LF after every 76 output characters.
QString EncodePassword(const QString& password);

// Characters outside 7-bit ASCII become '?', one per UTF-16 code unit.
QByteArray ToAsciiBytes(const QString& text);

} // namespace qx
