<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en_US">
<context>
    <name>CorvenHelper</name>
    <message>
        <source>Initializing</source>
        <translation>Initialisierung</translation>
    </message>
    <message>
        <source>Hardware Error</source>
        <translation>Hardwarefehler</translation>
    </message>
    <message>
        <source>Idle</source>
        <translation>Bereit</translation>
    </message>
    <message>
        <source>Waiting To Record</source>
        <translation>Wartet auf Aufnahme</translation>
    </message>
    <message>
        <source>Running</source>
        <translation>Läuft</translation>
    </message>
    <message>
        <source>Paused</source>
        <translation>Pausiert</translation>
    </message>
    <message>
        <source>Low Battery</source>
        <translation>Akku schwach</translation>
    </message>
    <message>
        <source>Not Connected</source>
        <translation>Nicht verbunden</translation>
    </message>
    <message>
        <source>Unknown Device State</source>
        <translation>Unbekannter Gerätezustand</translation>
    </message>
    <message>
        <source>Resting</source>
        <translation>Ruhe</translation>
    </message>
    <message>
        <source>Very Light</source>
        <translation>Sehr leicht</translation>
    </message>
    <message>
        <source>Light</source>
        <translation>Leicht</translation>
    </message>
    <message>
        <source>Moderate</source>
        <translation>Mäßig</translation>
    </message>
    <message>
        <source>Hard</source>
        <translation>Hart</translation>
    </message>
    <message>
        <source>Maximum</source>
        <translation>Maximal</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Unbekannt</translation>
    </message>
</context>
<context>
    <name>CloudSyncWorker</name>
    <message>
        <source>Cloud idle</source>
        <translation>Cloud Ruhezustand</translation>
    </message>
    <message>
        <source>Sync: Checking remote Session</source>
        <translation>Sync: Prüfe Server</translation>
    </message>
    <message>
        <source>Sync: Creating remote Session</source>
        <translation>Sync: Kreiere Serversession</translation>
    </message>
    <message>
        <source>Sync: Remote Session exists</source>
        <translation>Sync: Serversession OK</translation>
    </message>
    <message>
        <source>Sync: Checking remote data folder</source>
        <translation>Sync: Prüfe Serverdatenordner</translation>
    </message>
    <message>
        <source>Sync: Creating remote data folder</source>
        <translation>Sync: Kreiere Datenordner auf Server</translation>
    </message>
    <message>
        <source>Sync: Listing remote items</source>
        <translation>Sync: Auflistung der Serverdaten</translation>
    </message>
    <message>
        <source>Sync: Download remote index, items left: </source>
        <translation>Sync: Herunterladen des Index, noch: </translation>
    </message>
    <message>
        <source>Sync: Merging indexes</source>
        <translation>Sync: Kreiere Index</translation>
    </message>
    <message>
        <source>Sync: In progress, items left: </source>
        <translation>Sync: Aktiv, noch vebleibend: </translation>
    </message>
    <message>
        <source>Error: Failed to log in, wrong credentials?</source>
        <translation>Fehler beim Anmelden, falsche Informationen?</translation>
    </message>
    <message>
        <source>Error: Synchronization failed, please try again</source>
        <translation>Fehler: Synchronisation fehlgeschlagen, bitte erneut versuchen</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Inactivity</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Low Activity</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Walking</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>March With Backpack</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Material Handling</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Moderate Activity</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Running</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sport</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Intense Activity</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Scanning</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Scan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>connected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>disconnected</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
