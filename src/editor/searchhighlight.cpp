#include "editor/searchhighlight.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace qx {

namespace {

// The marks carry a token of the script's world: a note cannot make one
// (its markup never holds the token), so taking the marks out again, and
// leaving them out of the content the editor saves, touches nothing of the
// note. Text in hidden elements is not marked; the whole page is never
// scrolled, as marking only wraps text.
const char* const kScript = R"JS((function(words, color){
  var root = document.getElementById('qx-editor') || document.body;
  if (!root) return 0;
  if (!window.qxHitToken)
    window.qxHitToken = 'h' + Math.random().toString(36).slice(2) + Date.now().toString(36);
  var q = 'span[data-qx-hit="' + window.qxHitToken + '"]';
  var old = root.querySelectorAll(q);
  var parents = [];
  for (var i = 0; i < old.length; i++) {
    var h = old[i], p = h.parentNode;
    if (!p) continue;
    while (h.firstChild) p.insertBefore(h.firstChild, h);
    p.removeChild(h);
    if (parents.indexOf(p) < 0) parents.push(p);
  }
  for (var j = 0; j < parents.length; j++) parents[j].normalize();
  if (!words) return 0;
  var needle = words.toLowerCase();
  var walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT, null);
  var nodes = [];
  for (var t = walker.nextNode(); t; t = walker.nextNode()) nodes.push(t);
  function shows(node) {
    for (var e = node.parentNode; e && e !== root.parentNode; e = e.parentNode) {
      if (e.nodeType !== 1) continue;
      if (/^(SCRIPT|STYLE|TEXTAREA|TEMPLATE|NOSCRIPT)$/.test(e.nodeName)) return false;
      var d = e.style && e.style.display;
      if (d === 'none' || d === 'hidden') return false;
    }
    return true;
  }
  var count = 0;
  for (var k = 0; k < nodes.length; k++) {
    var node = nodes[k];
    if (!shows(node)) continue;
    var at = node.data.toLowerCase().indexOf(needle);
    while (at >= 0 && node.data.length >= at + needle.length) {
      var hit = at > 0 ? node.splitText(at) : node;
      var rest = hit.data.length > needle.length ? hit.splitText(needle.length) : null;
      var span = document.createElement('span');
      span.setAttribute('data-qx-hit', window.qxHitToken);
      span.style.backgroundColor = color;
      hit.parentNode.insertBefore(span, hit);
      span.appendChild(hit);
      count++;
      if (!rest) break;
      node = rest;
      at = node.data.toLowerCase().indexOf(needle);
    }
  }
  return count;
}))JS";

} // namespace

QString SearchHighlightScript(const QString& words)
{
    const QJsonArray args{words, SearchHighlightColor};
    const QByteArray json = QJsonDocument(args).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(kScript) + QLatin1Char('(') + QString::fromUtf8(json.mid(1, json.size() - 2))
           + QLatin1Char(')');
}

} // namespace qx
