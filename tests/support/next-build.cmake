# The page of a "next build" for the tests that start one build after
# another on the same user data: a copy of the page folder FROM in TO, whose
# app.js ends with one more line (it paints one more square in the test
# page of tests/shell/page; elsewhere it does nothing).
#   cmake -DFROM=<folder> -DTO=<folder> -P next-build.cmake
file(REMOVE_RECURSE ${TO})
file(COPY ${FROM}/ DESTINATION ${TO})
file(APPEND ${TO}/app.js
  "\ndocument.getElementById('checks')?.append(Object.assign(document.createElement('div'), { id: 'next-build' }));\n")
