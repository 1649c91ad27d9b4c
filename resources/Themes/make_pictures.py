#!/usr/bin/env python3
"""Writes the theme pictures of QxNote (drawn for this project) as SVG files.

Run from this folder after changing a drawing: python3 make_pictures.py
"""
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def svg(w, h, body):
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">\n%s\n</svg>\n'
            % (w, h, w, h, body))


def write(theme, name, text):
    path = os.path.join(HERE, theme, 'Images', name + '.svg')
    with open(path, 'w') as f:
        f.write(text)


def caption_button(glyph, fg, hover_bg, down_bg, close=False):
    """Three states of a caption button 27x22: normal, hover, pressed."""
    out = {}
    for state, bg in (('', None), ('_hover', hover_bg), ('_active', down_bg)):
        body = ''
        if bg:
            body += '<rect x="0" y="0" width="27" height="22" rx="2" fill="%s"/>' % bg
        color = '#FFFFFF' if (close and bg) else fg
        body += glyph.replace('FG', color)
        out[state] = svg(27, 22, body)
    return out


GLYPHS = {
    'Window_Min': '<rect x="9" y="13" width="9" height="1.6" fill="FG"/>',
    'Window_Max': '<rect x="8.8" y="6.8" width="9.4" height="8.4" fill="none" stroke="FG" stroke-width="1.4"/>'
                  '<rect x="8.8" y="6.8" width="9.4" height="1.8" fill="FG"/>',
    'Window_Restore': '<rect x="10.7" y="5.7" width="7.6" height="6.6" fill="none" stroke="FG" stroke-width="1.2"/>'
                      '<rect x="8.2" y="8.7" width="7.6" height="6.6" fill="BG" stroke="FG" stroke-width="1.2"/>',
    'Window_Close': '<path d="M9 6.5 L18 15.5 M18 6.5 L9 15.5" stroke="FG" stroke-width="1.7" stroke-linecap="round"/>',
}


def logo(paper, ink, accent):
    # A folded note sheet with a pen stroke: the client's mark.
    return svg(18, 18,
               '<path d="M3 1.5 H11.5 L15 5 V16.5 H3 Z" fill="%s" stroke="%s" stroke-width="1"/>'
               '<path d="M11.5 1.5 V5 H15" fill="none" stroke="%s" stroke-width="1"/>'
               '<path d="M5.5 8 H12.5 M5.5 10.5 H12.5 M5.5 13 H9.5" stroke="%s" stroke-width="1.2" stroke-linecap="round"/>'
               % (paper, ink, ink, accent))


def big_logo(paper, ink, accent):
    # The same mark drawn for 48x48 (the about window).
    return svg(48, 48,
               '<path d="M9 4 H31 L40 13 V44 H9 Z" fill="%s" stroke="%s" stroke-width="2"/>'
               '<path d="M31 4 V13 H40" fill="none" stroke="%s" stroke-width="2"/>'
               '<path d="M15 21 H34 M15 28 H34 M15 35 H26" stroke="%s" stroke-width="3" stroke-linecap="round"/>'
               % (paper, ink, ink, accent))


def check_mark(color):
    return svg(13, 13, '<path d="M2.5 6.8 L5.3 9.5 L10.5 3.5" fill="none" stroke="%s" stroke-width="2" '
                       'stroke-linecap="round" stroke-linejoin="round"/>' % color)


def beta(bg, fg):
    return svg(30, 13, '<rect x="0.5" y="0.5" width="29" height="12" rx="6" fill="%s"/>'
                       '<text x="15" y="10" font-family="DejaVu Sans, sans-serif" font-size="9" font-weight="bold" '
                       'text-anchor="middle" fill="%s">Beta</text>' % (bg, fg))


def sync_strip(color, track):
    # 16 frames side by side, 36x36 each: two arrows chasing each other round
    # a circle, turned by 360/16 degrees per frame.
    frames = []
    for i in range(16):
        angle = i * 360.0 / 16
        cx = 18 + 36 * i
        arc = ('<g transform="rotate(%.2f %d 18)">'
               '<circle cx="%d" cy="18" r="10" fill="none" stroke="%s" stroke-width="3"/>'
               '<path d="M%d 8 A10 10 0 0 1 %d 18" fill="none" stroke="%s" stroke-width="3" stroke-linecap="round"/>'
               '<path d="M%d 28 A10 10 0 0 1 %d 18" fill="none" stroke="%s" stroke-width="3" stroke-linecap="round"/>'
               '<path d="M%d 13 L%d 18 L%d 18 Z" fill="%s"/>'
               '<path d="M%d 23 L%d 18 L%d 18 Z" fill="%s"/>'
               '</g>') % (angle, cx, cx, track, cx, cx + 10, color, cx, cx - 10, color,
                          cx + 10, cx + 6, cx + 14, color, cx - 10, cx - 14, cx - 6, color)
        frames.append(arc)
    return svg(576, 36, ''.join(frames))


def search_icons(fg, hover):
    clear = svg(14, 14, '<circle cx="7" cy="7" r="6.5" fill="%s"/>'
                        '<path d="M4.5 4.5 L9.5 9.5 M9.5 4.5 L4.5 9.5" stroke="#FFFFFF" stroke-width="1.5" stroke-linecap="round"/>' % fg)
    clear_hover = svg(14, 14, '<circle cx="7" cy="7" r="6.5" fill="%s"/>'
                              '<path d="M4.5 4.5 L9.5 9.5 M9.5 4.5 L4.5 9.5" stroke="#FFFFFF" stroke-width="1.5" stroke-linecap="round"/>' % hover)
    glass = svg(16, 16, '<circle cx="6.5" cy="6.5" r="4.5" fill="none" stroke="%s" stroke-width="1.6"/>'
                        '<path d="M10 10 L14 14" stroke="%s" stroke-width="2" stroke-linecap="round"/>' % (fg, fg))
    return clear, clear_hover, glass


def tray(color, locked):
    body = ('<rect x="5" y="3" width="18" height="22" rx="2" fill="#FFFFFF" stroke="%s" stroke-width="2"/>'
            '<path d="M9 9 H19 M9 13 H19 M9 17 H15" stroke="%s" stroke-width="1.8" stroke-linecap="round"/>' % (color, color))
    if locked:
        body += ('<rect x="15" y="17" width="12" height="10" rx="1.5" fill="#E0A020" stroke="#8A5A00" stroke-width="1"/>'
                 '<path d="M17.5 17 V14.5 A3.5 3.5 0 0 1 24.5 14.5 V17" fill="none" stroke="#8A5A00" stroke-width="1.6"/>')
    return svg(28, 28, body)


def login_banner(accent, light):
    # The still banner over the sign-in window: the note mark on a band of
    # the theme's colour with a few soft rings.
    return svg(398, 96,
               '<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">'
               '<stop offset="0" stop-color="%s"/><stop offset="1" stop-color="%s"/></linearGradient></defs>'
               '<rect x="0" y="0" width="398" height="96" fill="url(#g)"/>'
               '<circle cx="350" cy="18" r="54" fill="#FFFFFF" fill-opacity="0.10"/>'
               '<circle cx="300" cy="100" r="40" fill="#FFFFFF" fill-opacity="0.08"/>'
               '<circle cx="392" cy="84" r="22" fill="#FFFFFF" fill-opacity="0.12"/>'
               '<g transform="translate(26 24)">'
               '<path d="M9 4 H31 L40 13 V44 H9 Z" fill="#FFFFFF" stroke="#FFFFFF" stroke-width="2"/>'
               '<path d="M31 4 V13 H40" fill="none" stroke="%s" stroke-width="2"/>'
               '<path d="M15 21 H34 M15 28 H34 M15 35 H26" stroke="%s" stroke-width="3" stroke-linecap="round"/></g>'
               '<text x="84" y="56" font-family="DejaVu Sans, sans-serif" font-size="26" font-weight="bold" '
               'fill="#FFFFFF">Quexa</text>'
               % (accent, light, accent, accent))


def delete_user(color):
    # The cross at the end of a remembered account in the sign-in drop-down.
    return svg(16, 16, '<circle cx="8" cy="8" r="7" fill="%s"/>'
                       '<path d="M5.5 5.5 L10.5 10.5 M10.5 5.5 L5.5 10.5" stroke="#FFFFFF" stroke-width="1.5" '
                       'stroke-linecap="round"/>' % color)


def combo_arrow(color):
    # The drop-down arrow of the themed combo boxes.
    return svg(10, 6, '<path d="M1 1 L5 5 L9 1" fill="none" stroke="%s" stroke-width="1.6" '
                      'stroke-linecap="round" stroke-linejoin="round"/>' % color)


def spin_arrow(color, up):
    # The step arrows of the themed number boxes.
    d = 'M1 4 L4 1 L7 4' if up else 'M1 1 L4 4 L7 1'
    return svg(8, 5, '<path d="%s" fill="none" stroke="%s" stroke-width="1.5" '
                     'stroke-linecap="round" stroke-linejoin="round"/>' % (d, color))


def theme(name, fg, hover_bg, down_bg, caption_bg, paper, accent, beta_bg, beta_fg, sync, track):
    for key, glyph in GLYPHS.items():
        states = caption_button(glyph.replace('BG', caption_bg), fg, hover_bg, down_bg, close=(key == 'Window_Close'))
        if key == 'Window_Close':
            states = caption_button(glyph, fg, '#E0534A', '#B83A32', close=True)
        for suffix, text in states.items():
            write(name, key + suffix, text)
    write(name, 'Caption_Logo', logo(paper, fg if name != 'Blue' else '#FFFFFF', accent))
    write(name, 'Caption_Beta', beta(beta_bg, beta_fg))
    write(name, 'About_Logo', big_logo('#FFFFFF', accent, accent))
    write(name, 'Check_Mark', check_mark(accent))
    write(name, 'Sync_Animation', sync_strip(sync, track))
    clear, clear_hover, glass = search_icons('#A9B3BF', '#7E8A98')
    write(name, 'Search_Clear', clear)
    write(name, 'Search_Clear_hover', clear_hover)
    write(name, 'Search_Icon', glass)
    write(name, 'Tray_Normal', tray(accent, False))
    write(name, 'Tray_Locked', tray(accent, True))
    write(name, 'Login_Banner', login_banner(accent, '#7DB588' if name == 'default' else hover_bg))
    write(name, 'Login_DeleteUser', delete_user('#A9B3BF'))
    write(name, 'Login_DeleteUser_hover', delete_user('#E0534A'))
    write(name, 'Combo_Arrow', combo_arrow('#6A7684'))
    write(name, 'Spin_Up', spin_arrow('#6A7684', True))
    write(name, 'Spin_Down', spin_arrow('#6A7684', False))


theme('default', fg='#4A5562', hover_bg='#D5DCE5', down_bg='#BAC5D2', caption_bg='#E6EAF0', paper='#FFFFFF',
      accent='#4E8F5A', beta_bg='#4E8F5A', beta_fg='#FFFFFF', sync='#4E8F5A', track='#D6E6D8')
theme('Blue', fg='#FFFFFF', hover_bg='#6FA9E6', down_bg='#2E64A6', caption_bg='#4A88D0', paper='#2F6FB8',
      accent='#2F6FB8', beta_bg='#FFB53C', beta_fg='#5A3A00', sync='#2F6FB8', track='#D4E3F4')


# ---------------------------------------------------------------- tool bar
# The floating tool bar: its 190x32 bar, the pressed-button plate, and a
# normal and a hot picture of each button (24x24, the logo 30x24). Drawn once
# in the default theme; every theme starts from those.

def toolbar_glyph(name, ink, paper):
    if name == 'NewNote':
        return ('<path d="M6 3.5 H14.5 L19 8 V20.5 H6 Z" fill="%s" stroke="%s" stroke-width="1.5" stroke-linejoin="round"/>'
                '<path d="M14.5 3.5 V8 H19" fill="none" stroke="%s" stroke-width="1.3"/>'
                '<path d="M12.5 10.5 V17 M9.25 13.75 H15.75" stroke="%s" stroke-width="1.8" stroke-linecap="round"/>'
                % (paper, ink, ink, ink))
    if name == 'Capture':
        return ('<path d="M7 3 V17 H21" fill="none" stroke="%s" stroke-width="1.8" stroke-linecap="round"/>'
                '<path d="M3 7 H17 V21" fill="none" stroke="%s" stroke-width="1.8" stroke-linecap="round"/>'
                '<rect x="9.5" y="9.5" width="5" height="5" fill="%s" opacity="0.55"/>' % (ink, ink, ink))
    if name == 'Recent':
        return ('<circle cx="12" cy="12" r="8" fill="%s" stroke="%s" stroke-width="1.6"/>'
                '<path d="M12 7.5 V12 L15.5 14" fill="none" stroke="%s" stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round"/>'
                % (paper, ink, ink))
    if name == 'Search':
        return ('<circle cx="10.5" cy="10.5" r="6" fill="%s" stroke="%s" stroke-width="1.8"/>'
                '<path d="M15 15 L20 20" stroke="%s" stroke-width="2.4" stroke-linecap="round"/>' % (paper, ink, ink))
    if name == 'Sync':
        return ('<path d="M18.5 9.5 A7 7 0 0 0 5.8 8.2" fill="none" stroke="%s" stroke-width="1.8" stroke-linecap="round"/>'
                '<path d="M19.6 5.2 L18.9 10 L14.4 8.4" fill="none" stroke="%s" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"/>'
                '<path d="M5.5 14.5 A7 7 0 0 0 18.2 15.8" fill="none" stroke="%s" stroke-width="1.8" stroke-linecap="round"/>'
                '<path d="M4.4 18.8 L5.1 14 L9.6 15.6" fill="none" stroke="%s" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"/>'
                % (ink, ink, ink, ink))
    if name == 'OpenNote':
        return ('<rect x="4" y="6" width="12" height="12" rx="1.5" fill="none" stroke="%s" stroke-width="1.6"/>'
                '<path d="M12 4 H20 V12 M20 4 L11 13" fill="none" stroke="%s" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round"/>'
                % (ink, ink))
    raise KeyError(name)


def toolbar_pictures(theme, bar_top, bar_bottom, border, ink, hot_ink, hot_bg, press_bg, paper):
    write(theme, 'Toolbar_Bar', svg(190, 32,
          '<defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1">'
          '<stop offset="0" stop-color="%s"/><stop offset="1" stop-color="%s"/></linearGradient></defs>'
          '<rect x="0.5" y="0.5" width="189" height="31" rx="5" fill="url(#g)" stroke="%s"/>'
          '<path d="M40.5 6 V26" stroke="%s" stroke-width="1" opacity="0.6"/>' % (bar_top, bar_bottom, border, border)))
    write(theme, 'Toolbar_Press', svg(30, 30, '<rect x="1" y="1" width="28" height="28" rx="4" fill="%s"/>' % press_bg))
    # The logo: the client's folded sheet with its pen stroke, and a small
    # triangle that says a menu opens from it.
    for suffix, bg in (('', None), ('_hover', hot_bg)):
        body = '<rect x="1" y="1" width="34" height="26" rx="4" fill="%s"/>' % bg if bg else ''
        body += ('<path d="M6 4.5 H15.5 L19.5 8.5 V23.5 H6 Z" fill="#FFFFFF" stroke="%s" stroke-width="1.3"/>'
                 '<path d="M15.5 4.5 V8.5 H19.5" fill="none" stroke="%s" stroke-width="1.2"/>'
                 '<path d="M8.8 12 H16.7 M8.8 15 H16.7 M8.8 18 H13.5" stroke="#F0A030" stroke-width="1.4" stroke-linecap="round"/>'
                 '<path d="M25 12.5 H32 L28.5 16.5 Z" fill="%s"/>' % (ink, ink, hot_ink if bg else ink))
        write(theme, 'Toolbar_Logo' + suffix, svg(36, 28, body))
    for name in ('NewNote', 'Capture', 'Recent', 'Search', 'Sync', 'OpenNote'):
        write(theme, 'Toolbar_' + name, svg(24, 24, toolbar_glyph(name, ink, paper)))
        write(theme, 'Toolbar_' + name + '_hover', svg(24, 24, toolbar_glyph(name, hot_ink, paper)))
    # Note items of the pop-ups: a locked note shows a padlock.
    write(theme, 'Toolbar_Lock', svg(12, 12,
          '<rect x="2" y="5.5" width="8" height="6" rx="1" fill="#E0A020" stroke="#8A5A00" stroke-width="0.8"/>'
          '<path d="M3.8 5.5 V4 A2.2 2.2 0 0 1 8.2 4 V5.5" fill="none" stroke="#8A5A00" stroke-width="1.1"/>'))


toolbar_pictures('default', bar_top='#FDFEFF', bar_bottom='#DCE7F3', border='#8FA9C6', ink='#3E6690',
                 hot_ink='#1F5FA8', hot_bg='#D3E3F5', press_bg='#B9CFE8', paper='#FFFFFF')
# The colour panel's other three looks: the Blue frame in pink, green and grey.
theme('Pink', fg='#FFFFFF', hover_bg='#EE8FB4', down_bg='#B8456F', caption_bg='#DB6A96', paper='#C4507D',
      accent='#C4507D', beta_bg='#FFB53C', beta_fg='#5A3A00', sync='#C4507D', track='#F4D6E2')
theme('Green', fg='#FFFFFF', hover_bg='#7CC08A', down_bg='#3B7D48', caption_bg='#56A266', paper='#3F8A4E',
      accent='#3F8A4E', beta_bg='#FFB53C', beta_fg='#5A3A00', sync='#3F8A4E', track='#D3E8D7')
theme('Gray', fg='#FFFFFF', hover_bg='#9AA3AD', down_bg='#565E67', caption_bg='#78818B', paper='#5F6872',
      accent='#5F6872', beta_bg='#FFB53C', beta_fg='#5A3A00', sync='#5F6872', track='#DDE1E5')
# The note list's "nothing found" panel: an empty sheet under a magnifier.
write('default', 'NotFind', svg(64, 64,
      '<path d="M12 6 H36 L46 16 V54 H12 Z" fill="#FFFFFF" stroke="#B8C2CC" stroke-width="2"/>'
      '<path d="M36 6 V16 H46" fill="none" stroke="#B8C2CC" stroke-width="2"/>'
      '<path d="M18 24 H38 M18 31 H32" stroke="#DCE2E8" stroke-width="2.5" stroke-linecap="round"/>'
      '<circle cx="40" cy="40" r="9" fill="#F4F7FA" stroke="#8A949E" stroke-width="3"/>'
      '<path d="M46.5 46.5 L55 55" stroke="#8A949E" stroke-width="4" stroke-linecap="round"/>'))
# The floating tool bar in the colours of each look (Blue keeps the default).
toolbar_pictures('Pink', bar_top='#FFFDFE', bar_bottom='#F4D6E2', border='#D58AA8', ink='#A8406A',
                 hot_ink='#C4507D', hot_bg='#F8DCE7', press_bg='#EFC0D3', paper='#FFFFFF')
toolbar_pictures('Green', bar_top='#FDFFFD', bar_bottom='#D3E8D7', border='#8CBF97', ink='#3F7A4B',
                 hot_ink='#2F8A45', hot_bg='#D6EEDB', press_bg='#B8DDBF', paper='#FFFFFF')
toolbar_pictures('Gray', bar_top='#FEFEFE', bar_bottom='#DDE1E5', border='#A3ABB4', ink='#4F5862',
                 hot_ink='#2F3842', hot_bg='#E1E5EA', press_bg='#C9CFD6', paper='#FFFFFF')
# The main window's own pictures (tool bar, tree, avatar, caption buttons) in
# the colours of the other looks: Blue's drawings with its ink and its light
# fill swapped for theirs. The caption's own buttons stay white, as on Blue:
# every one of these looks has a coloured caption.
MAIN_PICTURES = ('AllNotes', 'Avatar', 'Capture', 'Category', 'DeleteNote', 'Feedback', 'LogoIcon', 'NewNote',
                 'New_Category', 'Print', 'PrivateNotes', 'Settings', 'SharedNotes', 'Skin', 'Sort', 'Starred',
                 'Sync', 'SystemMenu', 'Tag', 'Trash', '_status_syncerror', '_status_syncok')


def main_pictures(theme, ink, light):
    for name in MAIN_PICTURES:
        with open(os.path.join(HERE, 'Blue', 'Images', name + '.svg')) as f:
            text = f.read()
        write(theme, name, text.replace('#3A78C2', ink).replace('#CFE2F8', light))


main_pictures('Pink', ink='#C4507D', light='#F4D6E2')
main_pictures('Green', ink='#3F8A4E', light='#D3E8D7')
main_pictures('Gray', ink='#5F6872', light='#DDE1E5')
