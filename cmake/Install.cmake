# What `make install` lays out (DESTDIR honoured). The programs are execute-only: an
# x86 program's execve of a native command goes through zindo, which trusts only a
# launcher no user can read or replace. The configuration file is kept when it exists;
# the daemon's directory belongs to user daemon, which the daemon runs as. The binfmt_misc
# registration for x86 programs is only laid out: the init script's start registers it.
set(VEXA_INSTALL_BIN /opt/brannok-vexa/bin)
set(VEXA_INSTALL_LOCALE /opt/brannok-vexa/locale)
set(VEXA_INSTALL_BINFMT /opt/brannok-vexa/lib/binfmt.d)
set(VEXA_INSTALL_CONFIG_DIR /etc/opt/brannok-vexa)
set(VEXA_INSTALL_DAEMON_DIR /var/opt/brannok-vexa/daemon)
set(VEXA_INSTALL_LOG_DIR /var/opt/brannok-vexa/log)
# Where an x86 program's /dev/log leads: a link to the host's logger socket, which a subject
# logger that binds /dev/log replaces with its own.
set(VEXA_INSTALL_DEV_LOG /var/opt/brannok-vexa/devLog)

install(TARGETS brannok-vexa brannok-vexa-daemon zindo
  RUNTIME DESTINATION ${VEXA_INSTALL_BIN}
  PERMISSIONS OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)

file(GLOB vexa_locale_files ${PROJECT_SOURCE_DIR}/locale/*.mo)
if(vexa_locale_files)
  install(FILES ${vexa_locale_files} DESTINATION ${VEXA_INSTALL_LOCALE}
    PERMISSIONS OWNER_READ GROUP_READ WORLD_READ)
endif()

install(PROGRAMS ${PROJECT_SOURCE_DIR}/etc/init.d/brannok-vexa DESTINATION /etc/init.d)
install(FILES ${PROJECT_SOURCE_DIR}/etc/binfmt.d/brannok-vexa-i386.conf DESTINATION ${VEXA_INSTALL_BINFMT}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

install(CODE "
  set(config \"\$ENV{DESTDIR}${VEXA_INSTALL_CONFIG_DIR}/config\")
  if(EXISTS \"\${config}\")
    message(STATUS \"Kept: \${config}\")
  else()
    # file(INSTALL) puts DESTDIR before the destination itself.
    file(INSTALL DESTINATION \"${VEXA_INSTALL_CONFIG_DIR}\" TYPE FILE
      FILES \"${PROJECT_SOURCE_DIR}/etc/config\"
      PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${VEXA_INSTALL_DAEMON_DIR}\" \"\$ENV{DESTDIR}${VEXA_INSTALL_LOG_DIR}\")
  message(STATUS \"Installing: \$ENV{DESTDIR}${VEXA_INSTALL_DAEMON_DIR}\")
  message(STATUS \"Installing: \$ENV{DESTDIR}${VEXA_INSTALL_LOG_DIR}\")
  execute_process(COMMAND chmod 0755 \"\$ENV{DESTDIR}${VEXA_INSTALL_DAEMON_DIR}\")
  set(devLog \"\$ENV{DESTDIR}${VEXA_INSTALL_DEV_LOG}\")
  if(NOT EXISTS \"\${devLog}\" AND NOT IS_SYMLINK \"\${devLog}\")
    message(STATUS \"Installing: \${devLog} -> /dev/log\")
    file(CREATE_LINK /dev/log \"\${devLog}\" SYMBOLIC)
  endif()
  # Every translator process writes its own log here.
  execute_process(COMMAND chmod 1777 \"\$ENV{DESTDIR}${VEXA_INSTALL_LOG_DIR}\")
  execute_process(COMMAND id -u OUTPUT_VARIABLE installer OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(installer STREQUAL \"0\")
    execute_process(COMMAND chown daemon:daemon \"\$ENV{DESTDIR}${VEXA_INSTALL_DAEMON_DIR}\"
      RESULT_VARIABLE chowned)
    if(NOT chowned EQUAL 0)
      message(FATAL_ERROR \"cannot give ${VEXA_INSTALL_DAEMON_DIR} to user daemon\")
    endif()
  else()
    message(WARNING \"not root: ${VEXA_INSTALL_DAEMON_DIR} stays yours; the daemon needs it owned by user daemon\")
  endif()
")
