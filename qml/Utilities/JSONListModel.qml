import QtQuick 2.15

// Rows from a JSON array: `json` (or the body fetched from `source`) parsed and, with a
// `query`, narrowed by a simple JSONPath ("$", ".name", "[n]", "[*]").
Item {
    id: jsonModel

    property url source
    property string json
    property string query
    property ListModel model: ListModel { id: rows }

    function select(value, path) {
        var steps = String(path).replace(/^\$/, "").match(/\.[^.\[]+|\[\*\]|\[\d+\]/g) || []
        var current = [value]
        for (var i = 0; i < steps.length; ++i) {
            var step = steps[i]
            var next = []
            for (var j = 0; j < current.length; ++j) {
                var item = current[j]
                if (item === null || item === undefined)
                    continue
                if (step === "[*]")
                    next = next.concat(Array.isArray(item) ? item : Object.keys(item).map(function (k) { return item[k] }))
                else if (step.charAt(0) === "[")
                    next.push(item[parseInt(step.substring(1))])
                else
                    next.push(item[step.substring(1)])
            }
            current = next
        }
        return current.length === 1 && Array.isArray(current[0]) ? current[0] : current
    }

    function rebuild() {
        rows.clear()
        if (json === "")
            return
        var parsed
        try {
            parsed = JSON.parse(json)
        } catch (error) {
            console.log("JSON list model: no valid JSON: " + error)
            return
        }
        var list = query !== "" ? select(parsed, query) : parsed
        if (!Array.isArray(list))
            list = [list]
        for (var i = 0; i < list.length; ++i)
            rows.append(typeof list[i] === "object" && list[i] !== null ? list[i] : { "value": list[i] })
    }

    onJsonChanged: rebuild()
    onQueryChanged: rebuild()
    onSourceChanged: {
        if (String(source) === "")
            return
        var request = new XMLHttpRequest()
        request.onreadystatechange = function () {
            if (request.readyState === XMLHttpRequest.DONE)
                jsonModel.json = request.responseText
        }
        request.open("GET", source)
        request.send()
    }
}
