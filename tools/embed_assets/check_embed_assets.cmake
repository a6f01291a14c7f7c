# Runs the asset embedder on small front-end folders made here, one per case: the folders it
# must refuse (with the reason it must give), and one it must take, embedded twice from files
# written in opposite orders to show that the output depends on the content alone.
#
#   cmake -DTOOL=<vestrilo_embed_assets> -DWORK=<scratch folder> -P check_embed_assets.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED TOOL OR NOT DEFINED WORK)
  message(FATAL_ERROR "check_embed_assets: TOOL and WORK are required")
endif()
file(REMOVE_RECURSE ${WORK})

set(module "export const a = 1;\n")
set(module_hash "'sha256-A37NHbOMIwwkh4fmD9e/wMsBAbGHtZU1tudIO+di01A='")
set(head "<!doctype html>\n<html lang=\"en\">\n<head><title>Vestrilo</title>\n")
set(module_tag "<script type=\"module\" crossorigin src=\"/assets/a.js\"></script>\n")
set(tail "</head>\n<body><div id=\"app\"></div></body>\n</html>\n")
set(failures "")

# One file of a case's folder. Contents are passed one by one, never as lists: CMake would
# split them at every ";".
function(put name path content)
  file(WRITE ${WORK}/${name}/${path} "${content}")
endfunction()

function(expect_refusal name reason)
  execute_process(COMMAND ${TOOL} ${WORK}/${name} ${WORK}/${name}.cpp
    RESULT_VARIABLE status ERROR_VARIABLE error OUTPUT_QUIET)
  if(status EQUAL 0)
    list(APPEND failures "${name}: accepted")
  elseif(NOT error MATCHES "${reason}")
    list(APPEND failures "${name}: refused with \"${error}\", expected \"${reason}\"")
  elseif(EXISTS ${WORK}/${name}.cpp)
    list(APPEND failures "${name}: refused but wrote its output")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# ---- Refused -------------------------------------------------------------------------------

put(no_index assets/a.js "${module}")
expect_refusal(no_index "index.html is missing")

put(inline_script index.html "${head}${module_tag}<script>alert(1)</script>\n${tail}")
put(inline_script assets/a.js "${module}")
expect_refusal(inline_script "/index.html has an inline script")

put(inline_upper_case index.html "${head}${module_tag}<SCRIPT\n>alert(1)</SCRIPT>\n${tail}")
put(inline_upper_case assets/a.js "${module}")
expect_refusal(inline_upper_case "/index.html has an inline script")

put(inline_module index.html
  "${head}<script type=\"module\">import '/assets/a.js';</script>\n${tail}")
put(inline_module assets/a.js "${module}")
expect_refusal(inline_module "/index.html has an inline script")

put(inline_in_other_page index.html "${head}${module_tag}${tail}")
put(inline_in_other_page about.html "${head}<script>x()</script>${tail}")
put(inline_in_other_page assets/a.js "${module}")
expect_refusal(inline_in_other_page "/about.html has an inline script")

put(two_modules index.html
  "${head}${module_tag}<script type=\"module\" src=\"/assets/b.js\"></script>\n${tail}")
put(two_modules assets/a.js "${module}")
put(two_modules assets/b.js "${module}")
expect_refusal(two_modules "index.html loads 2 script modules")

put(no_module index.html "${head}${tail}")
put(no_module assets/a.js "${module}")
expect_refusal(no_module "index.html loads 0 script modules")

put(module_elsewhere index.html
  "${head}<script type=\"module\" src=\"https://cdn.example/a.js\"></script>${tail}")
put(module_elsewhere assets/a.js "${module}")
expect_refusal(module_elsewhere "\"https://cdn.example/a.js\" of index.html is not a file")

put(module_missing index.html
  "${head}<script type=\"module\" src=\"/assets/gone.js\"></script>${tail}")
put(module_missing assets/a.js "${module}")
expect_refusal(module_missing "\"/assets/gone.js\" of index.html is not a file")

put(script_never_closed index.html "${head}${module_tag}<script src=\"/x.js\">")
put(script_never_closed x.js "")
expect_refusal(script_never_closed "/index.html: a <script> element is never closed")

put(unknown_extension index.html "${head}${module_tag}${tail}")
put(unknown_extension assets/a.js "${module}")
put(unknown_extension notes.txt "hello")
expect_refusal(unknown_extension "notes.txt: no content type is known for the extension \".txt\"")

# ---- Accepted ------------------------------------------------------------------------------

# A commented-out script is no script; the module may be named relatively, in any case and
# with a query; an empty file is a file. The second folder holds the same files written in the
# opposite order.
set(good_index "${head}<!-- <script>alert(1)</script> -->\n<SCRIPT TYPE=Module src=./assets/a.js?v=1></SCRIPT>\n<link rel=\"stylesheet\" href=\"/assets/a.css\">\n${tail}")
set(css "body { color: #f4f7fb; }\n")
set(svg "<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n")
put(good index.html "${good_index}")
put(good assets/a.js "${module}")
put(good assets/a.css "${css}")
put(good brand/mark.svg "${svg}")
put(good data/empty.json "")
put(good_reversed data/empty.json "")
put(good_reversed brand/mark.svg "${svg}")
put(good_reversed assets/a.css "${css}")
put(good_reversed assets/a.js "${module}")
put(good_reversed index.html "${good_index}")

foreach(name good good_reversed)
  execute_process(COMMAND ${TOOL} ${WORK}/${name} ${WORK}/${name}.cpp
    RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    list(APPEND failures "${name}: refused: ${error}")
  endif()
endforeach()
if(EXISTS ${WORK}/good.cpp AND EXISTS ${WORK}/good_reversed.cpp)
  file(READ ${WORK}/good.cpp generated)
  file(READ ${WORK}/good_reversed.cpp generated_again)
  if(NOT generated STREQUAL generated_again)
    list(APPEND failures "good: the output depends on the order the files were written in")
  endif()
  string(FIND "${generated}" "${module_hash}" hash_at)
  if(hash_at EQUAL -1)
    list(APPEND failures "good: the module's hash source ${module_hash} is not in the output")
  endif()
  # Byte order of the paths, each with its type and length, then the one page without hashes.
  string(LENGTH "${good_index}" index_size)
  string(CONCAT expected_rows
    "    {\"/assets/a.css\", \"text/css; charset=utf-8\", kFile0, 25},\n"
    "    {\"/assets/a.js\", \"text/javascript; charset=utf-8\", kFile1, 20},\n"
    "    {\"/brand/mark.svg\", \"image/svg+xml; charset=utf-8\", kFile2, 42},\n"
    "    {\"/data/empty.json\", \"application/json; charset=utf-8\", kFile3, 0},\n"
    "    {\"/index.html\", \"text/html; charset=utf-8\", kFile4, ${index_size}},\n"
    "};")
  string(FIND "${generated}" "${expected_rows}" rows_at)
  if(rows_at EQUAL -1)
    list(APPEND failures "good: the table rows are not\n${expected_rows}")
  endif()
  string(FIND "${generated}" "kPageHashes[] = {\n    {\"/index.html\", {}},\n};" page_at)
  if(page_at EQUAL -1)
    list(APPEND failures "good: no page entry without hashes for /index.html alone")
  endif()
endif()

if(failures)
  string(JOIN "\n  " text ${failures})
  message(FATAL_ERROR "check_embed_assets:\n  ${text}")
endif()
message(STATUS "check_embed_assets: every case passed")
