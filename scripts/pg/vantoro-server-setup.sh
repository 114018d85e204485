#!/usr/bin/env bash
# Prepares a Debian machine (LAN or VPN) as Vantoro's shared server, on
# Debian's own PostgreSQL. Run as root; safe to run again (keys,
# certificates, data and the lines other databases or programs put in
# pg_hba.conf are kept), and run again after updating Vantoro's files it
# upgrades the server's schema:
#   scripts/pg/vantoro-server-setup.sh [--cluster VER/NOME] [--port PORTA] HOST_NAME [DATABASE]
# HOST_NAME is the name (or IP address) the desktops use to reach this machine:
# their connections check the server certificate against it.
# --cluster picks the PostgreSQL cluster (default 15/main; made when missing),
# --port its port (default: the cluster's own, 5432 for a new one).
# It installs only the packages that are missing, restarts PostgreSQL only
# when its settings changed (desktops drop for a second then) and says what
# it did. At the end it prints the sign-up key and the CA certificate to
# hand to each desktop ("Server condiviso" settings).
set -euo pipefail

uso="uso: vantoro-server-setup.sh [--cluster VER/NOME] [--port PORTA] NOME_HOST [DATABASE]"
cluster="15/main"
port=""
args=()
while (($#)); do
  case "$1" in
    --cluster) cluster="${2:?$uso}"; shift 2 ;;
    --cluster=*) cluster="${1#*=}"; shift ;;
    --port) port="${2:?$uso}"; shift 2 ;;
    --port=*) port="${1#*=}"; shift ;;
    -h|--help) echo "$uso"; exit 0 ;;
    -*) echo "Opzione sconosciuta: $1" >&2; echo "$uso" >&2; exit 1 ;;
    *) args+=("$1"); shift ;;
  esac
done
host="${args[0]:?$uso}"
db="${args[1]:-vantoro}"
((${#args[@]} <= 2)) || { echo "$uso" >&2; exit 1; }
[[ $(id -u) -eq 0 ]] || { echo "Esegui come root." >&2; exit 1; }
[[ "$host" =~ ^[A-Za-z0-9.:-]+$ ]] || { echo "Nome host non valido: $host" >&2; exit 1; }
# At most 55 characters: its sign-up role, vt_anon_DATABASE, is a name of 63 at most.
[[ "$db" =~ ^[a-z_][a-z0-9_]{0,54}$ ]] || { echo "Nome database non valido: $db" >&2; exit 1; }
[[ "$cluster" =~ ^([0-9]+)/([a-z0-9_-]+)$ ]] || { echo "Cluster non valido (VERSIONE/NOME): $cluster" >&2; exit 1; }
ver="${BASH_REMATCH[1]}"
name="${BASH_REMATCH[2]}"
[[ -z "$port" || ( "$port" =~ ^[0-9]+$ && "$port" -ge 1 && "$port" -le 65535 ) ]] || { echo "Porta non valida: $port" >&2; exit 1; }
here="$(cd "$(dirname "$0")" && pwd)"
# The postgres user may not read the folder this runs from (a checkout in
# /root, a private temporary folder): its commands start from / and the
# migrations run from a copy it can read.
cd /
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/scripts/pg" "$stage/platform/store/pg"
cp "$here/migrate.sh" "$stage/scripts/pg/"
cp -r "$here/../../platform/store/pg/sql" "$stage/platform/store/pg/"
chmod -R a+rX "$stage"

# Only what is missing: an upgrade of the installed PostgreSQL would
# restart it under the desktops.
export DEBIAN_FRONTEND=noninteractive
missing=()
for p in "postgresql-$ver" "postgresql-$ver-cron" openssl; do
  [[ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)" == "install ok installed" ]] || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installo: ${missing[*]}"
  apt-get update -q || apt-get update -q
  apt-get install -y --no-install-recommends "${missing[@]}" || apt-get install -y --no-install-recommends "${missing[@]}"
fi

# PG_CLUSTER_CONF_ROOT (postgresql-common's own setting) moves the clusters'
# configuration elsewhere than /etc/postgresql.
conf="${PG_CLUSTER_CONF_ROOT:-/etc/postgresql}/$ver/$name"
if [[ ! -d "$conf" ]]; then
  echo "Creo il cluster PostgreSQL $ver/$name"
  pg_createcluster ${port:+-p "$port"} "$ver" "$name"
fi
cluster_port="$(pg_lsclusters -h | awk -v v="$ver" -v n="$name" '$1 == v && $2 == n { print $3 }')"
if [[ -n "$port" && "$port" != "$cluster_port" ]]; then
  echo "Porta del cluster $ver/$name: $cluster_port -> $port"
  pg_conftool "$ver" "$name" set port "$port"
  conf_changed=1
fi
port="${port:-$cluster_port}"
# Every psql below, and migrate.sh, reach this cluster.
export PGPORT="$port"
pki="$conf/vantoro-pki"
install -d -m 700 -o postgres -g postgres "$pki"

# A private CA for this server, and the server's certificate for HOST_NAME.
if [[ ! -f "$pki/ca.key" ]]; then
  echo "Creo la CA del server"
  openssl req -x509 -newkey rsa:3072 -nodes -days 3650 -subj "/CN=Vantoro CA ($host)" \
    -keyout "$pki/ca.key" -out "$pki/ca.pem" 2>/dev/null
fi
if [[ "$host" =~ ^[0-9.]+$ || "$host" == *:* ]]; then san="IP:$host"; else san="DNS:$host"; fi
if [[ ! -f "$pki/server.pem" ]] || ! openssl x509 -in "$pki/server.pem" -noout -ext subjectAltName | grep -q "${san#*:}"; then
  echo "Creo il certificato del server per $host"
  openssl req -newkey rsa:3072 -nodes -subj "/CN=$host" -keyout "$pki/server.key" -out "$pki/server.csr" 2>/dev/null
  openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial -days 825 \
    -extfile <(printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$san") -out "$pki/server.pem" 2>/dev/null
  certificato_nuovo=1
fi
chown postgres:postgres "$pki"/*
chmod 600 "$pki"/*.key

install -d -m 755 "$conf/conf.d"
vconf="$conf/conf.d/vantoro.conf"
old_conf="$(cat "$vconf" 2>/dev/null || true)"
cat > "$vconf" <<CONF
# Vantoro shared server
listen_addresses = '*'
ssl = on
ssl_cert_file = '$pki/server.pem'
ssl_key_file = '$pki/server.key'
ssl_min_protocol_version = 'TLSv1.2'
password_encryption = 'scram-sha-256'
shared_preload_libraries = 'auth_delay,pg_cron'
auth_delay.milliseconds = 500
# The watchdog runs inside PostgreSQL (pg_cron, in background workers: no
# connection to authenticate), wherever PostgreSQL runs.
cron.use_background_workers = on
cron.log_run = off
# Room for each database's watchdog beside parallel queries.
max_worker_processes = 16
idle_in_transaction_session_timeout = '60s'
# A desktop whose link died without a word (sleep, a dropped VPN) frees its
# connections within about a minute instead of two hours: it would count
# against the account's connection limit meanwhile. Idle sessions are kept:
# a desktop listening for changes is idle by design.
tcp_keepalives_idle = 30
tcp_keepalives_interval = 10
tcp_keepalives_count = 3
tcp_user_timeout = 60000
CONF
[[ "$(cat "$vconf")" == "$old_conf" ]] || conf_changed=1

# Accounts only over TLS with SCRAM; "all" users, so an unknown account gets
# the same answer as a wrong password. Vantoro's lines are added at the top
# (the first matching line wins); every other line stays, so setting up a
# second database keeps the first one's desktops connected.
hba="$conf/pg_hba.conf"
cp -n "$hba" "$hba.prima-di-vantoro" 2>/dev/null || true
wanted=("local   all   postgres                 peer"
        "hostssl $db   all        0.0.0.0/0     scram-sha-256"
        "hostssl $db   all        ::/0          scram-sha-256")
norm() { awk '{ $1 = $1; print }'; }
present="$(norm < "$hba")"
added=()
for line in "${wanted[@]}"; do
  grep -qxF "$(norm <<<"$line")" <<<"$present" || added+=("$line")
done
if ((${#added[@]})); then
  {
    printf '%s\n' "${added[@]}"
    cat "$hba"
  } > "$hba.nuovo"
  mv "$hba.nuovo" "$hba"
  echo "pg_hba.conf: aggiunte le righe per il database $db (le altre righe restano)"
  hba_changed=1
fi
chown postgres:postgres "$hba"
chmod 640 "$hba"

# Restarted only for a changed setting: desktops drop for a second. New
# pg_hba.conf lines or a new certificate need only a reload.
status="$(pg_lsclusters -h | awk -v v="$ver" -v n="$name" '$1 == v && $2 == n { print $4 }')"
if [[ "$status" != online* ]]; then
  echo "Avvio PostgreSQL $ver/$name"
  pg_ctlcluster "$ver" "$name" start
elif [[ -n "${conf_changed:-}" ]]; then
  echo "Impostazioni di PostgreSQL cambiate: lo riavvio (i desktop collegati si ricollegano da soli)"
  pg_ctlcluster "$ver" "$name" restart
elif [[ -n "${hba_changed:-}" || -n "${certificato_nuovo:-}" ]]; then
  echo "Ricarico la configurazione di PostgreSQL (nessun riavvio)"
  pg_ctlcluster "$ver" "$name" reload
else
  echo "Impostazioni di PostgreSQL invariate: nessun riavvio"
fi

if ! runuser -u postgres -- psql -XtAc "SELECT 1 FROM pg_database WHERE datname = '$db'" | grep -q 1; then
  echo "Creo il database $db"
  runuser -u postgres -- createdb "$db"
fi
# A new server gets every migration, an existing one only those it lacks.
# The statement and temporary-file limits are the accounts' and the sign-up
# role's (set by the migrations), not the database's.
runuser -u postgres -- "$stage/scripts/pg/migrate.sh" "$db"

# The sign-up key: the password of this database's own sign-up role
# (vt_anon_DATABASE), made once (a new one when its file is removed). A
# server set up before kept one key for every database in signup.key: the
# first database upgraded keeps it, any other gets a key of its own. Set
# together with its record, in one transaction: the watchdog puts back any
# password it finds unrecorded.
signup_role="vt_anon_$db"
keyfile="$pki/signup-$db.key"
if [[ ! -f "$keyfile" ]]; then
  if [[ -f "$pki/signup.key" ]] && ! compgen -G "$pki/signup-*.key" >/dev/null; then
    cp -p "$pki/signup.key" "$keyfile"
  else
    (umask 077; openssl rand -base64 24 | tr -d '\n' > "$keyfile")
    key_nuova=1
  fi
fi
chown postgres:postgres "$keyfile"
chmod 600 "$keyfile"
key="$(cat "$keyfile")"
if [[ -n "${key_nuova:-}" || "$(runuser -u postgres -- psql -XtA -d "$db" -v r="$signup_role" \
      <<<"SELECT count(*) FROM vt.account_secrets WHERE role_name = :'r'")" != 1 ]]; then
  # Read by psql itself, so the key never shows on a command line.
  runuser -u postgres -- psql -X -v ON_ERROR_STOP=1 -q -o /dev/null -d "$db" -v r="$signup_role" <<SQL
\\set key \`cat '$keyfile'\`
BEGIN;
ALTER ROLE :"r" PASSWORD :'key';
SELECT vt.keep_password(:'r');
COMMIT;
SQL
fi

echo
# The limits a session could switch off, enforced from outside every 2 s.
"$here/install-watchdog.sh" "$db" "$port"
# The connections: the sign-up role's few, and those of the accounts and
# the sign-up role together below max_connections by the margin kept for
# the desktops already signed in (the watchdog keeps both).
runuser -u postgres -- psql -qXtA -d "$db" -v r="$signup_role" <<'SQL'
SELECT format('ALTER ROLE %I CONNECTION LIMIT %s', :'r', value) FROM vt.settings WHERE key = 'signup_connections' \gexec
SELECT format('Collegamenti: %s per gli account e la registrazione insieme (%s tenuti per i computer già collegati), %s alla volta per la registrazione.',
              vt.connection_budget(),
              current_setting('max_connections')::int - current_setting('superuser_reserved_connections')::int
                - vt.connection_budget(),
              (SELECT rolconnlimit FROM pg_roles WHERE rolname = :'r'));
SQL
echo "Server condiviso pronto: host $host, porta $port, database $db (cluster $ver/$name)."
echo "Certificato della CA da copiare su ogni computer: $pki/ca.pem"
echo "Impronta SHA-256: $(openssl x509 -in "$pki/ca.pem" -noout -fingerprint -sha256 | cut -d= -f2)"
echo "Chiave di registrazione (consegnala solo a chi deve creare un account): $key"
