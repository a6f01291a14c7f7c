#!/bin/sh
# The browser of the development-store end-to-end test: does what a person does on the store's
# sign-in page. It loads the page at the address the launcher opened, fills in the demo account,
# presses "Sign in" (the form's hidden fields sent back as they came), and follows the redirect
# to the launcher's loopback address.
set -eu
url=$1
origin=$(printf '%s' "$url" | sed 's|^\(https\{0,1\}://[^/]*\).*|\1|')
page=$(curl --silent --show-error --fail -- "$url")
set -- --data-urlencode username=demo --data-urlencode password=vestrilo-demo \
  --data-urlencode action=allow
# Each hidden field as name=value, its value unescaped from HTML.
fields=$(printf '%s' "$page" |
  grep -o '<input type="hidden" name="[^"]*" value="[^"]*"' |
  sed -e 's/^.*name="\([^"]*\)" value="\([^"]*\)"$/\1=\2/' \
    -e 's/&quot;/"/g' -e "s/&#39;/'/g" -e 's/&lt;/</g' -e 's/&gt;/>/g' -e 's/&amp;/\&/g')
IFS='
'
for field in $fields; do
  set -- "$@" --data-urlencode "$field"
done
exec curl --silent --show-error --fail --location --max-redirs 3 --output /dev/null "$@" \
  -- "$origin/oauth/authorize"
