# Extracts the translatable texts of velk and hdrpeek into a template.
#   cmake -DSOURCE_DIR=<tree> -DOUTPUT=<file> [-DXGETTEXT=<path>] -P update-pot.cmake
# The `pot' target and the template test both run this, so they agree on the
# sources and the keywords.
if(NOT SOURCE_DIR OR NOT OUTPUT)
  message(FATAL_ERROR "SOURCE_DIR and OUTPUT must be set")
endif()
if(NOT XGETTEXT)
  find_program(XGETTEXT xgettext REQUIRED)
endif()

# velkdec and alonedec print every text untranslated, so they stay out.
file(GLOB sources RELATIVE ${SOURCE_DIR}
  ${SOURCE_DIR}/src/velk/*.cc ${SOURCE_DIR}/src/velk/*.h
  ${SOURCE_DIR}/src/hdrpeek/*.cc ${SOURCE_DIR}/src/common/*.cc)
list(SORT sources)

file(STRINGS ${SOURCE_DIR}/src/common/package.h version_line
     REGEX "^#define PACKAGE_VERSION ")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" version "${version_line}")
file(STRINGS ${SOURCE_DIR}/src/common/package.h bugs_line
     REGEX "^#define PACKAGE_BUGREPORT ")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" bugs "${bugs_line}")

execute_process(
  COMMAND ${XGETTEXT} --language=C++ --from-code=UTF-8
          --keyword --keyword=_ --keyword=N_ --keyword=gettext
          --keyword=ngettext:1,2
          --add-comments=TRANSLATORS: --add-location=file
          --package-name=velk --package-version=${version}
          --msgid-bugs-address=${bugs}
          --copyright-holder=velk --foreign-user
          --output=${OUTPUT} ${sources}
  WORKING_DIRECTORY ${SOURCE_DIR}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "xgettext failed")
endif()
