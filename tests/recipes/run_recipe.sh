#!/usr/bin/env bash
# Runs one recipe of docs/at-scale.md as written there (the shell block
# after its "<!-- recipe: NAME -->" mark) in a scratch directory, and
# checks its output byte for byte against one run on this machine.
# Exit 77 (skipped, with the reason) where its tools are missing.
#
#   run_recipe.sh ZARNEL_BINARY SOURCE_DIR pipepart|dask|ssh
set -euo pipefail
export LC_ALL=C
zarnel=$1 src=$2 recipe=$3
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

work=$(mktemp -d)
# What the ssh recipe makes is taken down on every way out.
sshds=() netns=() made_run_sshd=
cleanup() {
  local pid ns
  for pid in "${sshds[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${sshds[@]}"; do timeout 5 tail --pid="$pid" -f /dev/null || kill -9 "$pid" 2>/dev/null || true; done
  for ns in "${netns[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
  [[ -z $made_run_sshd ]] || rmdir /run/sshd 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
mkdir "$work/bin"
ln -s "$zarnel" "$work/bin/zarnel"
export PATH="$work/bin:$PATH"
export ZARNEL_DRIVES="C=$work"
cd "$work"

block() {
  awk -v mark="<!-- recipe: $1 -->" '
    $0 == mark { on = 1; next }
    on && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$src/docs/at-scale.md"
}
script=$(block "$recipe")
[[ -n $script ]] || fail "no recipe $recipe in docs/at-scale.md"

# A big text whose every line begins with FF FE and ends with Ctrl-Z
# before its CRLF: a split judged as a whole text goes wrong there.
big() {
  head -c "$1" < <(yes "$(printf '\xff\xfeA line\r\x1a\r')") >big.txt
  zarnel --bytes --quiet /cr <big.txt >expected.txt
}

case $recipe in
  pipepart)
    command -v parallel >/dev/null || skip "no GNU parallel (apt-get install parallel)"
    big 8M
    BLOCK=1M timeout 60 bash -c "$script" || fail "the recipe failed"
    cmp big.unix.txt expected.txt || fail "the joined splits differ from one run"
    ;;
  dask)
    py=/usr/bin/python3
    [[ -x $py ]] && $py -c 'import distributed' 2>/dev/null ||
      skip "no dask.distributed (apt-get install python3-distributed)"
    big 6M
    mkdir -p tree/sub
    names=()
    for i in $(seq 0 2499); do names+=("tree/f$i.txt"); done
    names+=("tree/new"$'\n'"line.txt" "tree/a: 3.txt" "tree/-dash.txt"
      "tree/caf"$'\xc3\xa9'".txt" "tree/sub")
    for n in "${names[@]}"; do [[ $n == tree/sub ]] || printf 'x\r\ny\r\n' >"$n"; done
    printf 's\r\n' >tree/sub/s.txt
    printf '%s\0' "${names[@]}" >list
    cp -a tree tree.ref
    (cd tree.ref && find . -type f -print0 | xargs -0 zarnel --quiet --in-place /cr)
    cp "$src/tests/recipes/dask_batches.py" .
    PATH="$work/bin:/usr/bin:/bin" timeout 60 bash -c "$script" ||
      fail "the recipe failed (or took more than 60 s)"
    cmp big.unix.txt expected.txt || fail "the joined ranges differ from one run"
    diff -r tree tree.ref >/dev/null || fail "the batches' tree differs from one run's"
    ;;
  ssh)
    [[ $(id -u) -eq 0 ]] || skip "not root: network namespaces and sshd need it"
    command -v parallel >/dev/null || skip "no GNU parallel (apt-get install parallel)"
    command -v ip >/dev/null || skip "no ip (apt-get install iproute2)"
    [[ -x /usr/sbin/sshd ]] || skip "no sshd (apt-get install openssh-server)"
    command -v ssh >/dev/null && command -v ssh-keygen >/dev/null ||
      skip "no ssh (apt-get install openssh-client)"
    # Three namespaces: the client c, and hosts a and b, each on a veth
    # pair of its own to c; no address outside them.
    tag=zr$$
    for n in c a b; do
      ip netns add "$tag$n" 2>/dev/null || skip "cannot make a network namespace (ip netns add)"
      netns+=("$tag$n")
      ip -n "$tag$n" link set lo up
    done
    for n in 1:a 2:b; do
      i=${n%%:*} h=${n#*:}
      ip -n "${tag}c" link add "to$h" type veth peer name toc netns "$tag$h" ||
        skip "cannot make a veth pair"
      ip -n "${tag}c" addr add "10.200.$i.1/24" dev "to$h"
      ip -n "$tag$h" addr add "10.200.$i.2/24" dev toc
      ip -n "${tag}c" link set "to$h" up
      ip -n "$tag$h" link set toc up
    done
    mkdir -m 700 "$work/ssh" "$work/home"
    ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/host_key" </dev/null
    ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/id" </dev/null
    cp "$work/ssh/id.pub" "$work/ssh/authorized_keys"
    cat >"$work/ssh/sshd_config" <<EOC
HostKey $work/ssh/host_key
AuthorizedKeysFile $work/ssh/authorized_keys
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PidFile none
MaxStartups 100
# A host's own drives are not the run's: only --env brings them.
SetEnv PATH=$work/bin:/usr/bin:/bin ZARNEL_DRIVES=C=$work/home
EOC
    cat >"$work/ssh/config" <<EOC
Host *
  User root
  IdentityFile $work/ssh/id
  IdentitiesOnly yes
  BatchMode yes
  StrictHostKeyChecking no
  UserKnownHostsFile /dev/null
  GlobalKnownHostsFile /dev/null
  LogLevel ERROR
  ConnectTimeout 5
EOC
    # sshd insists on its privilege separation directory.
    [[ -d /run/sshd ]] || { mkdir -m 755 /run/sshd && made_run_sshd=1; }
    for n in 1:a 2:b; do
      i=${n%%:*} h=${n#*:}
      ip netns exec "$tag$h" /usr/sbin/sshd -D -e -f "$work/ssh/sshd_config" \
        -o "ListenAddress=10.200.$i.2" 2>"$work/sshd-$h.log" &
      sshds+=($!)
      echo "root@10.200.$i.2" >>hosts
    done
    export PARALLEL_SSH="ssh -F $work/ssh/config"
    inc() { ip netns exec "${tag}c" "$@"; }
    for i in 1 2; do
      inc timeout 20 bash -c 'until $0 "$@" true 2>/dev/null; do sleep 0.2; done' \
        $PARALLEL_SSH "root@10.200.$i.2" ||
        skip "cannot reach the sshd made in a namespace ($(tail -1 "$work/sshd-"*.log))"
    done

    mkdir -p tree/sub
    names=()
    for i in $(seq 0 1999); do names+=("tree/f$i.txt"); done
    names+=("tree/new"$'\n'"line.txt" "tree/tab"$'\t'".txt" "tree/a: 3.txt"
      "tree/-dash.txt" "tree/caf"$'\xc3\xa9'".txt" "tree/sub")
    for n in "${names[@]}"; do [[ $n == tree/sub ]] || printf 'x\r\ny\r\n' >"$n"; done
    printf 's\r\n' >tree/sub/s.txt
    printf '%s\0' "${names[@]}" >list
    cp -a tree tree.ref
    (cd tree.ref && find . -type f -print0 | xargs -0 zarnel --quiet --in-place /cr)
    # Small blocks, so that both hosts get names.
    HOME=$work/home BLOCK=4k inc timeout 60 bash -c "$script" >out.txt 2>&1 ||
      fail "the recipe failed (or took more than 60 s): $(head -c 2000 out.txt)"
    diff -r tree tree.ref >/dev/null || fail "the hosts' tree differs from one run's"
    # One stream a host, each host one.
    streams=$(awk -F '\t' 'NR > 1 { print $2 }' jobs.log | sort | uniq -c | awk '{ print $1 }' | tr '\n' ' ')
    [[ $streams == "1 1 " ]] || fail "not one run on each of 2 hosts: $(cat jobs.log)"
    # A name that names nothing: its host's status comes out of the joblog.
    printf 'tree/nothing.txt\0' >>list
    rm jobs.log
    if HOME=$work/home BLOCK=4k inc timeout 60 bash -c "$script" >out.txt 2>&1; then
      fail "a failed run on a host went unseen: $(cat jobs.log)"
    fi
    grep -q '^failed on .*: exit [1-9][0-9]*, signal 0$' out.txt ||
      fail "no host's failure read from the joblog: $(head -c 2000 out.txt)"
    diff -r tree tree.ref >/dev/null || fail "a second pass changed the tree"
    ;;
  *) fail "unknown recipe $recipe" ;;
esac
echo "ok: $recipe"
