#!/usr/bin/env bash
# Prepares a Debian machine (LAN or VPN) as Vantoro's shared server, on
# Debian's own PostgreSQL 15. Run as root; safe to run again (keys,
# certificates and data are kept), and run again after updating Vantoro's
# files it upgrades the server's schema:
#   scripts/pg/vantoro-server-setup.sh HOST_NAME [DATABASE]
# HOST_NAME is the name (or IP address) the desktops use to reach this machine:
# their connections check the server certificate against it.
# At the end it prints the sign-up key and the CA certificate to hand to each
# desktop ("Server condiviso" settings).
set -euo pipefail

host="${1:?uso: vantoro-server-setup.sh NOME_HOST [DATABASE]}"
db="${2:-vantoro}"
[[ $(id -u) -eq 0 ]] || { echo "Esegui come root." >&2; exit 1; }
[[ "$host" =~ ^[A-Za-z0-9.:-]+$ ]] || { echo "Nome host non valido: $host" >&2; exit 1; }
[[ "$db" =~ ^[a-z_][a-z0-9_]*$ ]] || { echo "Nome database non valido: $db" >&2; exit 1; }
here="$(cd "$(dirname "$0")" && pwd)"

export DEBIAN_FRONTEND=noninteractive
apt-get install -y --no-install-recommends postgresql-15 openssl

ver=15
conf="/etc/postgresql/$ver/main"
[[ -d "$conf" ]] || pg_createcluster "$ver" main
pki="$conf/vantoro-pki"
install -d -m 700 -o postgres -g postgres "$pki"

# A private CA for this server, and the server's certificate for HOST_NAME.
if [[ ! -f "$pki/ca.key" ]]; then
  openssl req -x509 -newkey rsa:3072 -nodes -days 3650 -subj "/CN=Vantoro CA ($host)" \
    -keyout "$pki/ca.key" -out "$pki/ca.pem"
fi
if [[ "$host" =~ ^[0-9.]+$ || "$host" == *:* ]]; then san="IP:$host"; else san="DNS:$host"; fi
if [[ ! -f "$pki/server.pem" ]] || ! openssl x509 -in "$pki/server.pem" -noout -ext subjectAltName | grep -q "${san#*:}"; then
  openssl req -newkey rsa:3072 -nodes -subj "/CN=$host" -keyout "$pki/server.key" -out "$pki/server.csr"
  openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial -days 825 \
    -extfile <(printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$san") -out "$pki/server.pem"
fi
chown postgres:postgres "$pki"/*
chmod 600 "$pki"/*.key

install -d -m 755 "$conf/conf.d"
cat > "$conf/conf.d/vantoro.conf" <<CONF
# Vantoro shared server
listen_addresses = '*'
ssl = on
ssl_cert_file = '$pki/server.pem'
ssl_key_file = '$pki/server.key'
ssl_min_protocol_version = 'TLSv1.2'
password_encryption = 'scram-sha-256'
shared_preload_libraries = 'auth_delay'
auth_delay.milliseconds = 500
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

# Accounts only over TLS with SCRAM; "all" users, so an unknown account gets
# the same answer as a wrong password.
cp -n "$conf/pg_hba.conf" "$conf/pg_hba.conf.prima-di-vantoro" || true
cat > "$conf/pg_hba.conf" <<HBA
local   all   postgres                 peer
hostssl $db   all        0.0.0.0/0     scram-sha-256
hostssl $db   all        ::/0          scram-sha-256
HBA
chown postgres:postgres "$conf/pg_hba.conf"
chmod 640 "$conf/pg_hba.conf"

systemctl restart "postgresql@$ver-main" 2>/dev/null || pg_ctlcluster "$ver" main restart

if ! runuser -u postgres -- psql -XtAc "SELECT 1 FROM pg_database WHERE datname = '$db'" | grep -q 1; then
  runuser -u postgres -- createdb "$db"
fi
# A new server gets every migration, an existing one only those it lacks.
runuser -u postgres -- "$here/migrate.sh" "$db"
runuser -u postgres -- psql -X -v ON_ERROR_STOP=1 -q -c "ALTER DATABASE $db SET statement_timeout = '30s'"

# The sign-up key: the anonymous role's password, made once.
keyfile="$pki/signup.key"
if [[ ! -f "$keyfile" ]]; then
  (umask 077; openssl rand -base64 24 | tr -d '\n' > "$keyfile")
fi
chown postgres:postgres "$keyfile"
key="$(cat "$keyfile")"
# Read by psql itself, so the key never shows on a command line.
runuser -u postgres -- psql -X -v ON_ERROR_STOP=1 -q <<SQL
\\set key \`cat '$keyfile'\`
ALTER ROLE vt_anon PASSWORD :'key';
SQL

echo
port="$(runuser -u postgres -- psql -XtAc 'SHOW port')"
# The limits a session could switch off, enforced from outside every 2 s.
"$here/install-watchdog.sh" "$db" "$port"
echo "Server condiviso pronto: host $host, porta $port, database $db."
echo "Certificato della CA da copiare su ogni computer: $pki/ca.pem"
echo "Impronta SHA-256: $(openssl x509 -in "$pki/ca.pem" -noout -fingerprint -sha256 | cut -d= -f2)"
echo "Chiave di registrazione (consegnala solo a chi deve creare un account): $key"
