// The formatting tools of the editor page, run right after editor.js in the
// same script world. The host's tool bar (and the sticky note's menu) calls
// qxFormat(tool, value); the page reports the formatting at the caret to the
// host (external.toolStateChanged) whenever the selection or the text moves.
//
// What the tools write is plain HTML that any browser shows as it is here:
// b, i, u, strike, font with color or face, spans with inline styles, h1-h3,
// blockquote, pre, lists, tables with their own borders, hr, a and img. No
// class and nothing that only this page's style sheet gives a look.
(function () {
  'use strict';
  var core = window.qxCore;
  if (!core) return;
  var ed = core.editor;

  var BLOCKS = { p: 1, h1: 1, h2: 1, h3: 1, blockquote: 1, pre: 1 };
  // The size a "fontSize" tool asked for, while the browser's own size mark
  // (font size 7) may still come with the next typed characters.
  var pendingSize = 0;
  var pendingGeneration = -1;

  function caretNode() {
    var sel = window.getSelection();
    if (!sel.rangeCount) return null;
    var n = sel.getRangeAt(0).startContainer;
    if (!ed.contains(n)) return null;
    return n.nodeType === 1 ? n : n.parentNode;
  }
  function closest(node, test) {
    for (; node && node !== ed; node = node.parentNode)
      if (node.nodeType === 1 && test(node)) return node;
    return null;
  }
  function linkAtCaret() {
    return closest(caretNode(), function (n) { return n.nodeName === 'A' && n.hasAttribute('href'); });
  }
  function commandState(name) {
    try { return document.queryCommandState(name); } catch (e) { return false; }
  }
  function commandValue(name) {
    try { return String(document.queryCommandValue(name) || ''); } catch (e) { return ''; }
  }
  // An indent of the browser is a blockquote with a margin style; a quote
  // is one without.
  function isQuote(n) { return n.nodeName === 'BLOCKQUOTE' && !n.getAttribute('style'); }
  function blockKind(node) {
    var b = closest(node, function (n) { return /^(H1|H2|H3|PRE)$/.test(n.nodeName); });
    if (b) return b.nodeName.toLowerCase();
    return closest(node, isQuote) ? 'blockquote' : 'p';
  }
  function firstFamily(list) {
    var f = (list || '').split(',')[0] || '';
    return f.replace(/^\s*["']?|["']?\s*$/g, '');
  }

  function state() {
    var s = {
      editable: core.generation() >= 0 && ed.isContentEditable,
      dialog: false,
      canUndo: !!window.canUndo(),
      canRedo: !!window.canRedo(),
      bold: false, italic: false, underline: false, strikeThrough: false,
      block: 'p', list: '', align: 'left', fontName: '', fontSize: 0, link: ''
    };
    try { s.dialog = !!window.isDialogShowing(); } catch (e) { s.dialog = false; }
    var node = caretNode();
    // The caret on the editor itself (the note's markup was just put in):
    // typing goes to the text at that place.
    if (node === ed && ed.firstChild) {
      var r = window.getSelection().getRangeAt(0);
      var at = ed.childNodes[r.startOffset] || ed.lastChild;
      node = at.nodeType === 3 ? ed : firstCaretPlace(at);
    }
    var atCaret = !!node;
    if (node) {
      s.bold = commandState('bold');
      s.italic = commandState('italic');
      s.underline = commandState('underline');
      s.strikeThrough = commandState('strikeThrough');
    } else {
      // No caret in the note yet (it was just opened): the state where the
      // caret goes when the note gets the focus, its start.
      node = firstCaretPlace(ed);
      var fs = getComputedStyle(node);
      s.bold = parseInt(fs.fontWeight, 10) >= 600;
      s.italic = fs.fontStyle === 'italic';
      s.underline = !!closest(node, function (n) { return /underline/.test(getComputedStyle(n).textDecorationLine); });
      s.strikeThrough = !!closest(node, function (n) { return /line-through/.test(getComputedStyle(n).textDecorationLine); });
    }
    s.block = blockKind(node);
    var list = closest(node, function (n) { return n.nodeName === 'UL' || n.nodeName === 'OL'; });
    s.list = list ? list.nodeName.toLowerCase() : '';
    var block = closest(node, function (n) { return getComputedStyle(n).display !== 'inline'; }) || ed;
    var align = getComputedStyle(block).textAlign;
    s.align = /center/.test(align) ? 'center' : (/right|end/.test(align) ? 'right' : 'left');
    var cs = getComputedStyle(node);
    s.fontName = firstFamily(cs.fontFamily);
    s.fontSize = Math.round(parseFloat(cs.fontSize)) || 0;
    // At a bare caret a font or size chosen there waits for the next typed
    // characters: the browser keeps it, the markup does not show it yet.
    var sel = window.getSelection();
    if (atCaret && sel.isCollapsed) {
      var typingFont = firstFamily(commandValue('fontName'));
      if (typingFont) s.fontName = typingFont;
      if (pendingSize && pendingGeneration === core.generation() && commandValue('fontSize') === '7')
        s.fontSize = pendingSize;
    }
    var a = linkAtCaret();
    s.link = a ? a.getAttribute('href') : '';
    return s;
  }

  // The element of the first text in root (a caret put there is in it).
  function firstCaretPlace(root) {
    var w = document.createTreeWalker(root, NodeFilter.SHOW_TEXT, {
      acceptNode: function (n) { return /\S/.test(n.data) ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_SKIP; }
    });
    var t = w.nextNode();
    if (t) return t.parentNode;
    var e = root.nodeType === 1 ? root : null;
    while (e && e.firstElementChild && !/^(BR|IMG|HR|TABLE)$/.test(e.firstElementChild.nodeName)) e = e.firstElementChild;
    return e || ed;
  }

  var reportTimer = null;
  function report() {
    if (reportTimer) return;
    reportTimer = setTimeout(function () {
      reportTimer = null;
      var ext = core.external();
      if (ext && ext.toolStateChanged) ext.toolStateChanged(core.generation(), state());
    }, 40);
  }
  document.addEventListener('selectionchange', report);
  ed.addEventListener('input', function () {
    if (pendingSize && pendingGeneration === core.generation()) applySizeMarks(pendingSize);
    report();
  });
  ed.addEventListener('focus', report);
  // A key that neither types nor moves the caret can still change what the
  // next characters get (Ctrl+B at a caret, say).
  ed.addEventListener('keyup', report);

  // The browser marks a size as font size 7: each mark becomes the size in
  // pixels, and sizes inside it give way.
  function applySizeMarks(px) {
    var marks = ed.querySelectorAll('font[size="7"]');
    for (var i = 0; i < marks.length; i++) {
      var f = marks[i];
      var inner = f.querySelectorAll('[style]');
      for (var j = 0; j < inner.length; j++) {
        inner[j].style.removeProperty('font-size');
        if (!inner[j].getAttribute('style')) inner[j].removeAttribute('style');
      }
      var sized = f.querySelectorAll('font[size]');
      for (var k = 0; k < sized.length; k++) sized[k].removeAttribute('size');
      f.removeAttribute('size');
      f.style.fontSize = px + 'px';
      if (f.attributes.length === 1) {
        // Only the size: a span says it.
        var span = document.createElement('span');
        span.setAttribute('style', f.getAttribute('style'));
        var kept = markSelection();
        while (f.firstChild) span.appendChild(f.firstChild);
        f.parentNode.replaceChild(span, f);
        restoreSelection(kept);
      }
    }
  }

  // The browser makes a list inside the paragraph it was, which the markup
  // cannot hold (read back, the paragraph ends before the list): the list
  // takes the paragraph's place. A line that leaves a list without a block
  // of its own becomes a paragraph.
  function tidyLists() {
    var kept = markSelection();
    var lists = ed.querySelectorAll('p > ul, p > ol');
    for (var i = 0; i < lists.length; i++) {
      var list = lists[i];
      var p = list.parentNode;
      if (!p || p.nodeName !== 'P') continue;
      var after = p.cloneNode(false);
      while (list.nextSibling) after.appendChild(list.nextSibling);
      p.parentNode.insertBefore(list, p.nextSibling);
      if (after.textContent.trim() || after.querySelector('img,table,hr'))
        list.parentNode.insertBefore(after, list.nextSibling);
      if (!p.textContent.trim() && !p.querySelector('img,table,hr')) p.parentNode.removeChild(p);
    }
    // Moving the list took the caret out of it.
    restoreSelection(kept);
    var node = caretNode();
    if (node === ed && !closest(node, function (n) { return n.nodeName === 'LI'; }))
      exec('formatBlock', '<p>');
  }

  function exec(command, value, withCss) {
    document.execCommand('styleWithCSS', false, !!withCss);
    try {
      // No value is an empty one: the browser takes any other text (even
      // "null") as the id of a new line, or the like.
      return document.execCommand(command, false, value === undefined || value === null ? '' : value);
    } finally {
      document.execCommand('styleWithCSS', false, false);
    }
  }

  function selectNode(n) {
    var r = document.createRange();
    r.selectNodeContents(n);
    var sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(r);
  }

  // Where the selection is, kept across a tool: its boundary nodes, and its
  // place in the note's text (and in its line, which the text alone does not
  // tell at a line's end) for when a tool replaced those nodes.
  function textBetween(fromNode, node, offset) {
    var r = document.createRange();
    try {
      r.setStart(fromNode, 0);
      r.setEnd(node, offset);
    } catch (e) { return 0; }
    return r.toString().length;
  }
  function lineOf(node) {
    return closest(node.nodeType === 1 ? node : node.parentNode, function (n) {
      return getComputedStyle(n).display !== 'inline';
    }) || ed;
  }
  function markSelection() {
    var sel = window.getSelection();
    if (!sel.rangeCount) return null;
    var r = sel.getRangeAt(0);
    if (!ed.contains(r.startContainer) || !ed.contains(r.endContainer)) return null;
    return {
      sc: r.startContainer, so: r.startOffset, ec: r.endContainer, eo: r.endOffset,
      start: textBetween(ed, r.startContainer, r.startOffset), end: textBetween(ed, r.endContainer, r.endOffset),
      inLine: textBetween(lineOf(r.startContainer), r.startContainer, r.startOffset)
    };
  }
  function samePlace(a, b) { return !!a && !!b && a.start === b.start && a.end === b.end && a.inLine === b.inLine; }
  // The text node and offset at a place in the note's text; at the end of
  // one text and the start of the next, the next when forward.
  function textPoint(at, forward) {
    var w = document.createTreeWalker(ed, NodeFilter.SHOW_TEXT);
    var n, seen = 0, last = null;
    while ((n = w.nextNode())) {
      var len = n.data.length;
      if (at < seen + len || (at === seen + len && !forward)) return { node: n, offset: at - seen };
      seen += len;
      last = n;
    }
    return last ? { node: last, offset: last.data.length } : { node: ed, offset: ed.childNodes.length };
  }
  function setSelection(sn, so, en, eo) {
    var r = document.createRange();
    r.setStart(sn, so);
    r.setEnd(en, eo);
    var sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(r);
  }
  // Puts the selection back where the mark says, unless it is still there:
  // setting it anew would drop what the browser keeps for the next typed
  // characters (a bold caret, say).
  function restoreSelection(m) {
    if (!m) return;
    var sel = window.getSelection();
    var now = sel.rangeCount ? sel.getRangeAt(0) : null;
    if (now && now.startContainer === m.sc && now.startOffset === m.so && now.endContainer === m.ec &&
        now.endOffset === m.eo) return;
    try {
      if (ed.contains(m.sc) && ed.contains(m.ec)) {
        setSelection(m.sc, Math.min(m.so, nodeLength(m.sc)), m.ec, Math.min(m.eo, nodeLength(m.ec)));
        if (samePlace(markSelection(), m)) return;
      } else if (now && now.startContainer.nodeType === 3 && samePlace(markSelection(), m)) {
        // The browser made new nodes of the text and kept the place in it.
        return;
      }
      var a = textPoint(m.start, m.inLine === 0 || m.start !== m.end);
      var b = m.end === m.start ? a : textPoint(m.end, false);
      setSelection(a.node, a.offset, b.node, b.offset);
    } catch (e) { /* the selection stays where the browser put it */ }
  }
  function nodeLength(n) { return n.nodeType === 3 ? n.data.length : n.childNodes.length; }

  function escapeText(s) {
    return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  }
  // The host hands only these over; the page takes no other either.
  function isLinkAddress(url) { return /^(https?:\/\/|mailto:)/i.test(url); }

  function tableMarkup(rows, cols) {
    var html = '<table border="1" cellspacing="0" cellpadding="4" style="border-collapse: collapse;"><tbody>';
    for (var r = 0; r < rows; r++) {
      html += '<tr>';
      for (var c = 0; c < cols; c++) html += '<td style="min-width: 40px;"><br></td>';
      html += '</tr>';
    }
    return html + '</tbody></table><p><br></p>';
  }

  // Runs one tool; true when it changed something it could.
  function run(tool, value) {
    switch (tool) {
      case 'bold': case 'italic': case 'underline': case 'strikeThrough':
      case 'indent': case 'outdent':
      case 'justifyLeft': case 'justifyCenter': case 'justifyRight': case 'insertHorizontalRule':
        return exec(tool);
      case 'insertUnorderedList': case 'insertOrderedList': {
        var listed = exec(tool);
        tidyLists();
        return listed;
      }
      case 'foreColor':
        return /^#[0-9a-f]{6}$/i.test(value) && exec('foreColor', value);
      case 'hiliteColor':
        return /^#[0-9a-f]{6}$/i.test(value) && exec('hiliteColor', value, true);
      case 'fontName':
        return !!value && exec('fontName', String(value));
      case 'fontSize': {
        var px = parseInt(value, 10);
        if (!(px >= 6 && px <= 96)) return false;
        // Set first: the browser reports its change while the command runs.
        pendingSize = px;
        pendingGeneration = core.generation();
        var done = exec('fontSize', '7');
        applySizeMarks(px);
        return done;
      }
      case 'formatBlock': {
        var kind = String(value || '').toLowerCase();
        if (!BLOCKS[kind]) return false;
        var node = caretNode();
        // Leaving a quote: its lines become paragraphs again.
        var quote = node && kind !== 'blockquote' ? closest(node, isQuote) : null;
        if (quote) {
          selectNode(quote);
          exec('outdent');
        }
        return exec('formatBlock', '<' + kind + '>');
      }
      case 'createLink': {
        var url = String(value || '');
        if (!isLinkAddress(url)) return false;
        var a = linkAtCaret();
        var sel = window.getSelection();
        if (a && sel.isCollapsed) {
          a.setAttribute('href', url);
          return true;
        }
        if (sel.isCollapsed) {
          core.insert('<a href="' + escapeText(url) + '">' + escapeText(url) + '</a>');
          return true;
        }
        return exec('createLink', url);
      }
      case 'unlink': {
        var link = linkAtCaret();
        if (link && window.getSelection().isCollapsed) selectNode(link);
        return exec('unlink');
      }
      case 'insertTable': {
        var rows = Math.min(Math.max(parseInt(value && value.rows, 10) || 0, 1), 50);
        var cols = Math.min(Math.max(parseInt(value && value.columns, 10) || 0, 1), 20);
        var at = caretNode();
        if (!at || at === ed) {
          core.insert(tableMarkup(rows, cols));
          return true;
        }
        // A table never goes inside a paragraph (the markup would not read
        // back the same): it follows the block the caret is in.
        var top = at;
        while (top.parentNode !== ed) top = top.parentNode;
        var t = document.createElement('template');
        t.innerHTML = tableMarkup(rows, cols);
        var table = t.content.firstChild;
        ed.insertBefore(t.content, top.nextSibling);
        var cell = document.createRange();
        cell.selectNodeContents(table.querySelector('td'));
        cell.collapse(true);
        window.getSelection().removeAllRanges();
        window.getSelection().addRange(cell);
        return true;
      }
      case 'removeFormat':
        return exec('removeFormat');
      default:
        return false;
    }
  }

  // The tools that put something new at the caret, which the caret then
  // follows; every other tool leaves the caret and the selection as they were.
  var INSERTS = { insertTable: 1, insertHorizontalRule: 1, createLink: 1 };

  window.qxFormat = function (tool, value) {
    core.focus();
    if (tool !== 'fontSize') pendingSize = 0;
    core.beginUnit();
    var done = false;
    var kept = INSERTS[tool] ? null : markSelection();
    try {
      done = !!run(tool, value);
      restoreSelection(kept);
    } finally { core.endUnit(); }
    if (done) core.changed();
    return { done: done, state: state() };
  };
  window.qxToolState = state;

  // A picture file the user chose: the host makes it an attachment of the
  // note (addLocalFile answers only for a file it was handed) and the page
  // shows it at the caret under the address the host gives.
  window.qxInsertPicture = function (path, name) {
    var ext = core.external();
    if (!ext) return false;
    var g = core.generation();
    ext.addLocalFile(path, function (url) {
      if (!url || core.generation() !== g) return;
      var src = /^quexa:/i.test(url) ? url.replace(/%/g, '%25').replace(/#/g, '%23').replace(/\?/g, '%3F') : url;
      var img = document.createElement('img');
      img.setAttribute('title', name);
      img.setAttribute('alt', name);
      img.setAttribute('src', src);
      img.setAttribute('border', '0');
      core.insert(img.outerHTML);
      report();
    });
    return true;
  };

  // Ctrl+K asks the host for a link.
  document.addEventListener('keydown', function (e) {
    if (e.ctrlKey && !e.altKey && !e.shiftKey && !e.metaKey && (e.key === 'k' || e.key === 'K' || e.keyCode === 75)) {
      e.preventDefault();
      var ext = core.external();
      if (ext && ext.linkRequested && core.generation() >= 0) ext.linkRequested(core.generation());
    }
  });
})();
