# Copies the browser runtime from node_modules into the content folder.
set(htmx "${SRC}/node_modules/htmx.org/dist/htmx.min.js")
if(EXISTS "${htmx}")
  file(COPY "${htmx}" DESTINATION "${DST}/files")
else()
  message(WARNING "htmx is not installed (run scripts/setup): ${htmx}")
endif()
