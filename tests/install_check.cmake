# Installs the build under a prefix with a blank in it (and a DESTDIR, as
# packagers use) and checks that a user gets what the application menu and
# the installed client need: both programs side by side, the files the client
# reads in <prefix>/share/qxnote, a desktop entry that names the installed
# program, and its icon.
# -DBUILD=<build folder> -DOUT=<scratch folder>
file(REMOVE_RECURSE "${OUT}")
set(prefix "/opt/qx note")
set(root "${OUT}/root")
execute_process(COMMAND ${CMAKE_COMMAND} -E env "DESTDIR=${root}" ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${prefix}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
set(top "${root}${prefix}")
foreach(f bin/qxnote bin/qxfinder share/qxnote/editor/editor.html share/qxnote/editor/quickeditor.html
          share/qxnote/Themes/default/Schemas.ini share/qxnote/Themes/Blue/Images/NewNote.svg
          share/applications/qxnote.desktop share/icons/hicolor/scalable/apps/qxnote.svg)
  if(NOT EXISTS "${top}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
if(EXISTS "${top}/share/qxnote/desktop")
  message(FATAL_ERROR "the desktop entry's template went into the program's files")
endif()
file(STRINGS "${top}/share/applications/qxnote.desktop" exec REGEX "^Exec=")
if(NOT exec STREQUAL "Exec=\"${prefix}/bin/qxnote\"")
  message(FATAL_ERROR "the desktop entry does not name the installed program: ${exec}")
endif()
file(STRINGS "${top}/share/applications/qxnote.desktop" icon REGEX "^Icon=")
if(NOT icon STREQUAL "Icon=qxnote")
  message(FATAL_ERROR "the desktop entry names another icon: ${icon}")
endif()
file(REMOVE_RECURSE "${OUT}")
