// The editor page's script. It runs in a script world of its own (the host
// injects it): the note's markup lives in the shared document, but nothing a
// note carries can reach this world's functions or the "external" object.
//
// Host to page: reset, setNoteContent, setBodyStyle, getNoteContent,
// insertHtml, pasteHtml, canUndo, canRedo, undo, redo, isDialogShowing,
// isWyswygMode, getDataSrcHelper, getWordCount, removeFormat, focusEditor,
// and the helpers qxSnapshot, qxMarks, qxLeave, getSelectionContent,
// replaceImageSource, linkAt. Page to host: the calls of window "external"
// (over the channel).
(function () {
  'use strict';
  var ed = document.getElementById('qx-editor');
  // Only the editor page itself, never a note shown read-only.
  if (!ed || /^\/view\//.test(location.pathname) || !window.qt || !window.qt.webChannelTransport)
    return;

  var DATA_SRC = 'data-qx-src';
  var UNIT_MS = 400;
  var UNDO_LIMIT_CHARS = 32 * 1024 * 1024;

  var ext = null;
  var generation = 0;
  var keyCount = 0;
  var loading = false;
  var snapshotTimer = null;
  var pushedSinceChange = true;
  var dirty = false;
  // Changes since the note was loaded, and how many of them the host has
  // read for a save (qxSnapshot). Typing the host never read is handed over
  // before the page shows something else, never dropped.
  var changes = 0;
  var taken = 0;
  var undoStack = [];
  var redoStack = [];
  var undoChars = 0;
  var unitTimer = null;
  var savedRange = null;

  // --- the content as markup, kept per block ---
  // Serialising a long note takes the browser a good part of a second, and
  // typing asks for the markup at every undo unit: each block of the note
  // keeps its markup until a change inside it, so only the block typed in
  // is serialised again.
  var blockHtml = new Map();
  var contentSize = 0;
  var scratch = document.createElement('div');
  function forget(node) {
    while (node && node.parentNode !== ed) node = node.parentNode;
    if (node) blockHtml.delete(node);
  }
  // Every change of the page's markup counts, those the undo stack never
  // sees included.
  var edits = 0;
  function takeChanges(records) {
    edits += records.length;
    for (var i = 0; i < records.length; i++) {
      var r = records[i];
      if (r.target === ed) {
        if (r.type !== 'childList') continue;
        for (var a = 0; a < r.addedNodes.length; a++) blockHtml.delete(r.addedNodes[a]);
        for (var d = 0; d < r.removedNodes.length; d++) blockHtml.delete(r.removedNodes[d]);
      } else {
        forget(r.target);
      }
    }
  }
  // Search hits the host marks while the page has no focus (the search
  // highlight): never part of the note. Their marker carries a token of this
  // script's world, which no note can know.
  function hitSelector() {
    return window.qxHitToken ? 'span[data-qx-hit="' + window.qxHitToken + '"]' : '';
  }
  function hasHits(node) {
    var q = hitSelector();
    return !!q && (node.matches(q) || !!node.querySelector(q));
  }
  function dropHits(container) {
    var q = hitSelector();
    if (!q) return;
    var hits = container.querySelectorAll(q);
    for (var i = 0; i < hits.length; i++) {
      var h = hits[i];
      while (h.firstChild) h.parentNode.insertBefore(h.firstChild, h);
      h.parentNode.removeChild(h);
    }
  }
  var watcher = new MutationObserver(takeChanges);
  watcher.observe(ed, { childList: true, subtree: true, characterData: true, attributes: true });
  function resetBlocks() {
    watcher.takeRecords();
    edits++;
    blockHtml = new Map();
  }
  // The attribute that keeps a picture's source is the page's own as well:
  // the body the sync makes when it puts a picture's service address in has
  // none, and the page's text must be that same text.
  var SOURCE_KEPT = 'img[' + DATA_SRC + ']';
  function hasSourcesKept(node) {
    return node.matches(SOURCE_KEPT) || !!node.querySelector(SOURCE_KEPT);
  }
  function dropSourcesKept(container) {
    var imgs = container.querySelectorAll(SOURCE_KEPT);
    for (var i = 0; i < imgs.length; i++) imgs[i].removeAttribute(DATA_SRC);
  }
  function blockMarkup(node) {
    if (node.nodeType === 1 && (hasHits(node) || hasSourcesKept(node))) {
      scratch.appendChild(node.cloneNode(true));
      dropHits(scratch);
      dropSourcesKept(scratch);
      var marked = scratch.innerHTML;
      scratch.textContent = '';
      return marked;
    }
    if (node.nodeType === 1) return node.outerHTML;
    scratch.appendChild(node.cloneNode(false));
    var h = scratch.innerHTML;
    scratch.textContent = '';
    return h;
  }
  // The markup of every block, in order; the same text as ed.innerHTML.
  function blocks() {
    takeChanges(watcher.takeRecords());
    var out = [];
    var size = 0;
    for (var c = ed.firstChild; c; c = c.nextSibling) {
      var h = blockHtml.get(c);
      if (h === undefined) {
        h = blockMarkup(c);
        blockHtml.set(c, h);
      }
      out.push(h);
      size += h.length;
    }
    contentSize = size;
    return out;
  }
  // The note's text is taken from its markup with the tags dropped: a
  // line break in the markup between blocks (and after a <br>) is what ends
  // a line there, so the first line can title the note. Such white space
  // shows nothing in the page.
  var LINE_BLOCK = /^(ADDRESS|ARTICLE|ASIDE|BLOCKQUOTE|BR|CENTER|DD|DETAILS|DIR|DIV|DL|DT|FIELDSET|FIGCAPTION|FIGURE|FOOTER|FORM|H[1-6]|HEADER|HR|LI|MAIN|MENU|NAV|OL|P|PRE|SECTION|SUMMARY|TABLE|UL)$/;
  function endsLine(node) { return !!node && node.nodeType === 1 && LINE_BLOCK.test(node.nodeName); }
  // An address with its percent escapes undone; one that holds a bare
  // percent sign (an imported name) stays as it is.
  function unescapedSource(src) {
    try { return decodeURIComponent(src); } catch (e) { return src; }
  }
  function isSpace(ch) { return ch === ' ' || ch === '\t' || ch === '\r' || ch === '\n' || ch === '\f'; }
  function content() {
    var b = blocks();
    var out = [];
    var i = 0;
    for (var c = ed.firstChild; c; c = c.nextSibling, i++) {
      if (i > 0 && (endsLine(c) || endsLine(c.previousSibling))) {
        var before = b[i - 1];
        if (!isSpace(before.charAt(before.length - 1)) && !isSpace(b[i].charAt(0)))
          out.push('\n');
      }
      out.push(b[i]);
    }
    return out.join('');
  }
  // The line breaks content() writes are not kept in the page: the caret
  // would stop in them and typing there would show a blank.
  function dropLineBreaks() {
    var c = ed.firstChild;
    while (c) {
      var next = c.nextSibling;
      if (c.nodeType === 3 && (endsLine(c.previousSibling) || endsLine(next))) {
        var t = c.data;
        if (endsLine(c.previousSibling)) t = t.replace(/^[ \t\r\n\f]+/, '');
        if (endsLine(next)) t = t.replace(/[ \t\r\n\f]+$/, '');
        if (!t) ed.removeChild(c);
        else if (t !== c.data) c.data = t;
      }
      c = next;
    }
  }
  function setContent(html, asLoaded) {
    ed.innerHTML = html;
    if (asLoaded) dropLineBreaks();
    resetBlocks();
    contentSize = html.length;
  }

  // Marks the host puts behind the keys it hands over (a key no keyboard
  // sends, see isMark): keys reach the page in order, so a mark's arrival
  // tells the host that the page has taken every key before it. Keys ahead
  // of the mark named at the last load were typed into a note shown before:
  // they are dropped, never put into the note shown now.
  var marks = 0;
  var dropBefore = 0;
  var dropped = 0;
  function isMark(e) { return e.keyCode === 135 && e.ctrlKey && e.altKey && e.shiftKey; }
  function stale() { return marks < dropBefore; }
  document.addEventListener('keydown', function (e) {
    if (isMark(e)) {
      e.preventDefault();
      e.stopImmediatePropagation();
      marks++;
      if (dropped && !stale()) {
        if (ext) ext.lateKeysDropped(dropped);
        dropped = 0;
      }
      return;
    }
    if (stale()) {
      e.preventDefault();
      e.stopImmediatePropagation();
      dropped++;
    }
  }, true);
  document.addEventListener('keyup', function (e) {
    if (isMark(e)) {
      e.preventDefault();
      e.stopImmediatePropagation();
    }
  }, true);

  // Every key released in the page, so that the host knows when the page has
  // caught up with the keys it handed over. Released, not pressed: a press
  // comes as the key and then its character, and only the release comes
  // after the character is in.
  document.addEventListener('keydown', function (e) {
    // While Ctrl is held a link shows that a click opens it.
    if (e.key === 'Control') document.body.classList.add('qx-ctrl');
  }, true);
  document.addEventListener('keyup', function (e) {
    keyCount++;
    if (e.key === 'Control') document.body.classList.remove('qx-ctrl');
  }, true);
  window.addEventListener('blur', function () { document.body.classList.remove('qx-ctrl'); });

  // --- selection paths, so that undo puts the caret back ---
  function nodePath(node) {
    var path = [];
    while (node && node !== ed) {
      var i = 0;
      for (var s = node.previousSibling; s; s = s.previousSibling) i++;
      path.unshift(i);
      node = node.parentNode;
    }
    return node === ed ? path : null;
  }
  function nodeAt(path) {
    var node = ed;
    for (var i = 0; i < path.length && node; i++)
      node = node.childNodes[path[i]];
    return node;
  }
  function saveCaret() {
    var sel = window.getSelection();
    if (!sel.rangeCount) return null;
    var r = sel.getRangeAt(0);
    var p = nodePath(r.startContainer);
    return p ? { path: p, offset: r.startOffset } : null;
  }
  function restoreCaret(c) {
    if (!c) return;
    var node = nodeAt(c.path);
    if (!node) return;
    try {
      var r = document.createRange();
      var max = node.nodeType === 3 ? node.length : node.childNodes.length;
      r.setStart(node, Math.min(c.offset, max));
      r.collapse(true);
      var sel = window.getSelection();
      sel.removeAllRanges();
      sel.addRange(r);
    } catch (e) { /* the caret stays where the browser put it */ }
  }

  // --- undo units ---
  // A state holds the blocks' markup: unchanged blocks share their text
  // with the states before.
  function state() {
    var b = blocks();
    return { blocks: b, size: contentSize, caret: saveCaret() };
  }
  function pushUndo(s) {
    undoStack.push(s);
    undoChars += s.size;
    while (undoStack.length > 1 && (undoChars > UNDO_LIMIT_CHARS || undoStack.length > 200))
      undoChars -= undoStack.shift().size;
  }
  // Opens a unit before a change; a unit closes UNIT_MS after it opened.
  function beginUnit() {
    if (unitTimer) return;
    pushUndo(state());
    redoStack = [];
    unitTimer = setTimeout(endUnit, UNIT_MS);
  }
  function endUnit() {
    if (unitTimer) clearTimeout(unitTimer);
    unitTimer = null;
  }
  function apply(s) {
    loading = true;
    try { setContent(s.blocks.join('')); } finally { loading = false; }
    restoreCaret(s.caret);
    changed();
  }

  // --- change reports ---
  // The host has the text it would carry (it read it, or the page moves on):
  // a long note is not serialised and sent a second time for nothing.
  function cancelPush() {
    if (snapshotTimer) clearTimeout(snapshotTimer);
    snapshotTimer = null;
  }
  function pushSnapshot() {
    cancelPush();
    pushedSinceChange = true;
    if (ext) ext.contentSnapshot(generation, keyCount, sendContent(), changes);
  }
  // The last content sent to the host, by load and change count, so that a
  // save asking for the text the host already holds is not sent the whole
  // note again. Two sends of one count with different text (a change the
  // page did not count) leave the count unusable for that.
  var sent = null;
  function sendContent() {
    var h = content();
    if (sent && sent.g === generation && sent.c === changes) {
      if (sent.e !== edits && sent.h !== h) sent.mixed = true;
      sent.h = h;
      sent.e = edits;
    } else {
      sent = { g: generation, c: changes, h: h, e: edits, mixed: false };
    }
    return h;
  }
  function sentUnchanged(hostG, hostC) {
    if (!sent || sent.mixed || sent.g !== generation || sent.c !== changes || hostG !== generation || hostC !== changes)
      return false;
    takeChanges(watcher.takeRecords());
    return sent.e === edits;
  }
  function changed() {
    if (loading) return;
    dirty = true;
    changes++;
    pushedSinceChange = false;
    if (ext) ext.notifyContentChange(generation);
    if (snapshotTimer) clearTimeout(snapshotTimer);
    // Larger notes are pushed less often; the host asks for the content
    // itself whenever it saves.
    snapshotTimer = setTimeout(pushSnapshot, contentSize > 262144 ? 1500 : 250);
  }

  ed.addEventListener('beforeinput', function (e) {
    if (stale()) {
      if (e.cancelable) e.preventDefault();
      return;
    }
    if (e.inputType === 'historyUndo') { e.preventDefault(); undo(); return; }
    if (e.inputType === 'historyRedo') { e.preventDefault(); redo(); return; }
    beginUnit();
  });
  ed.addEventListener('input', changed);
  ed.addEventListener('blur', function () {
    var sel = window.getSelection();
    savedRange = sel.rangeCount ? sel.getRangeAt(0).cloneRange() : null;
    if (!pushedSinceChange) pushSnapshot();
  });
  // Pictures a paste of the browser itself brought as local files: the host
  // decides which of them become attachments.
  ed.addEventListener('paste', function () {
    setTimeout(function () {
      var list = [];
      var imgs = ed.getElementsByTagName('img');
      for (var i = 0; i < imgs.length; i++) {
        var s = imgs[i].getAttribute('src') || '';
        if (/^file:/i.test(s)) list.push(s);
      }
      if (list.length && ext) ext.notifyPasteImagePathReplace(generation, list);
    }, 0);
  });
  // Ctrl+click opens a link with the desktop; a plain click never follows one.
  document.addEventListener('click', function (e) {
    var a = e.target && e.target.closest ? e.target.closest('a[href]') : null;
    if (!a) return;
    e.preventDefault();
    if (e.ctrlKey && ext) ext.openLink(a.href);
  }, true);

  function focusInEditor() {
    var sel = window.getSelection();
    if (sel.rangeCount && ed.contains(sel.getRangeAt(0).commonAncestorContainer)) return;
    ed.focus();
    if (savedRange && ed.contains(savedRange.commonAncestorContainer)) {
      sel.removeAllRanges();
      sel.addRange(savedRange);
    }
  }
  // Inserts markup over the selection as DOM nodes: paragraphs stay
  // paragraphs, and nothing of it runs (markup parsed into a template is
  // inert, its scripts count as already started).
  function insert(html) {
    focusInEditor();
    beginUnit();
    var sel = window.getSelection();
    var r;
    if (sel.rangeCount && ed.contains(sel.getRangeAt(0).commonAncestorContainer)) {
      r = sel.getRangeAt(0);
    } else {
      r = document.createRange();
      r.selectNodeContents(ed);
      r.collapse(false);
    }
    r.deleteContents();
    var t = document.createElement('template');
    t.innerHTML = html;
    var frag = t.content;
    var last = frag.lastChild;
    r.insertNode(frag);
    if (last) {
      var after = document.createRange();
      after.setStartAfter(last);
      after.collapse(true);
      sel.removeAllRanges();
      sel.addRange(after);
    }
    endUnit();
    changed();
  }

  // The host decides to show something else from what it last read: keys
  // the page took after that read still belong to the note shown until now.
  function handOverLateTyping() {
    cancelPush();
    if (changes > taken && ext) ext.lateContent(generation, content());
    changes = 0;
    taken = 0;
    sent = null;
  }

  // --- the contract ---
  var api = {
    reset: function () {
      handOverLateTyping();
      // Nothing typed from here until the next note is loaded belongs to a note.
      generation = -1;
      loading = true;
      try { setContent(''); } finally { loading = false; }
      undoStack = []; redoStack = []; undoChars = 0; endUnit();
      savedRange = null;
    },
    setNoteContent: function (html, gen, mark) {
      handOverLateTyping();
      dropBefore = mark | 0;
      loading = true;
      try { setContent(html, true); } finally { loading = false; }
      generation = gen | 0;
      dirty = false;
      undoStack = []; redoStack = []; undoChars = 0; endUnit();
      savedRange = null;
      pushedSinceChange = true;
      if (ext) ext.notifyNoteContentLoaded(generation);
    },
    setBodyStyle: function (name, value) { document.body.style.setProperty(name, value); },
    getNoteContent: function () { return content(); },
    insertHtml: insert,
    pasteHtml: insert,
    canUndo: function () { return undoStack.length > 0; },
    canRedo: function () { return redoStack.length > 0; },
    undo: function () {
      endUnit();
      if (!undoStack.length) return;
      var s = undoStack.pop();
      undoChars -= s.size;
      redoStack.push(state());
      apply(s);
    },
    redo: function () {
      endUnit();
      if (!redoStack.length) return;
      pushUndo(state());
      apply(redoStack.pop());
    },
    isDialogShowing: function () { return false; },
    isWyswygMode: function () { return true; },
    getDataSrcHelper: function () { return DATA_SRC; },
    getWordCount: function () {
      var text = ed.innerText || '';
      var cjk = text.match(/[\u3400-\u9fff\uf900-\ufaff\u3040-\u30ff\uac00-\ud7af]/g);
      var words = text.replace(/[\u3400-\u9fff\uf900-\ufaff\u3040-\u30ff\uac00-\ud7af]/g, ' ')
                      .match(/[A-Za-z0-9\u00c0-\u024f'_-]+/g);
      return (cjk ? cjk.length : 0) + (words ? words.length : 0);
    },
    removeFormat: function () {
      focusInEditor();
      beginUnit();
      document.execCommand('removeFormat', false, null);
      endUnit();
      changed();
    },
    focusEditor: function () { focusInEditor(); },
    // A formatting command of the browser over the selection, as one undo unit.
    execCommand: function (command, value) {
      focusInEditor();
      beginUnit();
      var done = document.execCommand(command, false, value === undefined ? null : value);
      endUnit();
      changed();
      return done;
    },
    queryCommandState: function (command) {
      try { return document.queryCommandState(command); } catch (e) { return false; }
    },
    queryCommandEnabled: function (command) {
      try { return document.queryCommandEnabled(command); } catch (e) { return false; }
    },
    // The content with the page's load number, key count and the marks
    // taken, at once. Given the load and change count of the content the
    // host holds, the text is left out when it is that content still
    // (same: true). Before the page has taken the host's mark only the marks
    // come back (w: true): keys ahead of it are still on their way.
    qxSnapshot: function (hostG, hostC, mark) {
      if (marks < (mark | 0))
        return { m: marks, w: true };
      cancelPush();
      pushedSinceChange = true;
      taken = changes;
      if (sentUnchanged(hostG, hostC))
        return { g: generation, k: keyCount, m: marks, same: true, d: dirty, c: changes };
      return { g: generation, k: keyCount, m: marks, h: sendContent(), d: dirty, c: changes };
    },
    qxKeyCount: function () { return keyCount; },
    qxMarks: function () { return marks; },
    // The host shows something else than a note in this page next: what the
    // page took since the host last read it goes back with the answer, and
    // the page takes nothing more.
    qxLeave: function () {
      cancelPush();
      var late = changes > taken;
      var left = { g: generation, late: late, h: late ? content() : '' };
      changes = 0;
      taken = 0;
      sent = null;
      generation = -1;
      ed.contentEditable = 'false';
      return left;
    },
    getSelectionContent: function () {
      var sel = window.getSelection();
      if (!sel.rangeCount || sel.isCollapsed) return { text: '', html: '', image: false };
      var r = sel.getRangeAt(0);
      var box = document.createElement('div');
      box.appendChild(r.cloneContents());
      dropHits(box);
      var only = box.childNodes.length === 1 && box.firstChild.nodeName === 'IMG';
      return { text: sel.toString(), html: box.innerHTML, image: only };
    },
    // Deletes the selection; with a caret only, the character after it when
    // forward (the Delete command), else nothing. True when the text changed.
    deleteSelection: function (forward) {
      focusInEditor();
      var sel = window.getSelection();
      if (!sel.rangeCount || !ed.contains(sel.getRangeAt(0).commonAncestorContainer)) return false;
      if (sel.isCollapsed && !forward) return false;
      var before = changes;
      beginUnit();
      document.execCommand(sel.isCollapsed ? 'forwardDelete' : 'delete', false, null);
      endUnit();
      return changes !== before;
    },
    selectAll: function () {
      ed.focus();
      var r = document.createRange();
      r.selectNodeContents(ed);
      var sel = window.getSelection();
      sel.removeAllRanges();
      sel.addRange(r);
    },
    // The host names a picture by its plain address; the markup may hold it
    // with escapes (the editor escapes the characters that would end an
    // address, such as # and %), so both forms are compared.
    // ignoreCase: addresses of attachments, whose letters may differ in case.
    replaceImageSource: function (from, to, ignoreCase) {
      var imgs = ed.getElementsByTagName('img');
      var n = 0;
      var same = function (a) {
        return ignoreCase ? a.toLowerCase() === String(from).toLowerCase() : a === from;
      };
      for (var i = 0; i < imgs.length; i++) {
        var src = imgs[i].getAttribute('src');
        if (src !== null && (same(src) || same(unescapedSource(src)))) {
          if (to) {
            imgs[i].setAttribute('src', to);
            imgs[i].setAttribute(DATA_SRC, imgs[i].getAttribute('src'));
          } else {
            imgs[i].removeAttribute('src');
          }
          n++;
        }
      }
      return n;
    },
    linkAt: function (x, y) {
      var el = document.elementFromPoint(x, y);
      var a = el && el.closest ? el.closest('a[href]') : null;
      return a ? a.href : '';
    }
  };
  for (var name in api) window[name] = api[name];
  // What the formatting tools (editortools.js, run next in this world)
  // build on: their changes are undo units and change reports like typing.
  window.qxCore = {
    editor: ed,
    focus: focusInEditor,
    beginUnit: beginUnit,
    endUnit: endUnit,
    changed: changed,
    insert: insert,
    external: function () { return ext; },
    generation: function () { return generation; }
  };

  new QWebChannel(window.qt.webChannelTransport, function (channel) {
    ext = channel.objects.external;
    ext.pageReady();
  });
})();
